#include "support.h"
#include "workbench/core/command.h"
#include "workbench/core/script_run.h"

#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

std::string hex2(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Two scripts and the Command dialog exchange at once. Every source awaits a reply of its
// own length (scripts 4 and 5 bytes, the dialog a status-only 2), so a reply that reached
// the wrong exchange would show as a wrong line in the log.
TEST(Concurrency, ScriptsAndDialogSendsEachGetTheirOwnReplies) {
    constexpr int kScriptCommands = 30;
    constexpr int kDialogSends = 20;
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    card.set_responder([](const Bytes& command) {
        if (command.size() == 5) {  // 80 CA source seq Le: Le bytes of source, seq... then 90 00
            Bytes reply{command[2]};
            while (reply.size() < command[4]) reply.push_back(command[3]);
            reply.push_back(0x90);
            reply.push_back(0x00);
            return reply;
        }
        return Bytes{command[2], command[3]};
    });

    auto log = std::make_shared<workbench::LineStore>();
    wbtest::CountingView view;
    log->set_reader_view(&view);
    auto link = std::make_shared<workbench::ReaderLink>(log, card.endpoint());
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    log->line_store_reset();

    testsupport::TemporaryFolder dir{"wbcore"};
    std::vector<std::string> scripts;
    for (int source : {1, 2}) {
        std::string text;
        for (int seq = 0; seq < kScriptCommands; ++seq)
            text += "80 CA 0" + std::to_string(source) + " " + hex2(seq) + " 0" + std::to_string(source + 1) + "\n";
        std::string name = "s";
        name += std::to_string(source);
        scripts.push_back(dir.write(name, text));
    }
    workbench::ScriptContext context{log, link, std::make_shared<workbench::DebugOptions>(), workbench::steady_clock()};
    auto first = workbench::start_script(context, scripts[0]);
    auto second = workbench::start_script(context, scripts[1]);

    workbench::CommandDialogState state;
    wbtest::FakeFields fields;
    for (int seq = 0; seq < kDialogSends; ++seq) {
        fields.set_text(workbench::CommandControl::Data, "80 CA 03 " + hex2(seq) + " 01 00");
        EXPECT_TRUE(workbench::command_dialog_send(state, fields, *link, *log).ok());
        link->supervisor_step();  // the timer keeps ticking meanwhile
    }
    ASSERT_TRUE(first->wait_for_end(30s));
    ASSERT_TRUE(second->wait_for_end(30s));
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_EQ(card.commands().size(), std::size_t{2 * kScriptCommands + kDialogSends});

    // Walk the log: each source's replies come in its own order, each after its command.
    // ("Sending" and "Received" may end a line that another run's "Loading script" opened.)
    auto lines = log->lines();
    int next[4] = {0, 0, 0, 0};
    int sent[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.ends_with("Sending")) {
            int source = lines[i + 1][7] - '0';  // "80 CA 0s ss 0n "
            ASSERT_TRUE(source == 1 || source == 2) << lines[i + 1];
            EXPECT_EQ(lines[i + 1], "80 CA 0" + std::to_string(source) + " " + hex2(sent[source]) + " 0" +
                                        std::to_string(source + 1) + " ");
            ++sent[source];
        } else if (line.starts_with("Sending 80 CA 03 ")) {
            EXPECT_EQ(line, "Sending 80 CA 03 " + hex2(sent[3]) + " 01 00 ");
            ++sent[3];
        } else if (line.ends_with("Received")) {
            const std::string& reply = lines[i + 1];
            std::string expected;
            int source = reply.size() == 12 ? 1 : reply.size() == 15 ? 2 : 3;
            std::string seq = hex2(next[source]);
            if (source == 1) expected = "01 " + seq + " 90 00 ";
            if (source == 2) expected = "02 " + seq + " " + seq + " 90 00 ";
            if (source == 3) {
                expected = "03 " + seq + " ";
                ASSERT_LT(i + 2, lines.size());
                EXPECT_EQ(lines[i + 2], "Reader Status: 0");
            }
            EXPECT_EQ(reply, expected) << "reply at line " << i;
            EXPECT_LT(next[source], sent[source]) << "reply before its command at line " << i;
            ++next[source];
        }
    }
    EXPECT_EQ(next[1], kScriptCommands);
    EXPECT_EQ(next[2], kScriptCommands);
    EXPECT_EQ(next[3], kDialogSends);
    EXPECT_TRUE(card.failures().empty());
    link->close();
    log->set_reader_view(nullptr);
}

}  // namespace
