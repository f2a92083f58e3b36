// What a script run writes, counted write by write through a glibc cookie stream.
#include "script/output.h"
#include "script/script_runner.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

class ScriptWrites : public nrtest::ReadyLink {
protected:
    testsupport::TemporaryFolder folder{"netreader"};
};

// Counts the writes that reach the console's file; written() may be read from another thread.
struct WriteCounter {
    std::mutex mutex;
    std::string text;
    int writes = 0;
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<WriteCounter*>(cookie);
        std::lock_guard lock(self->mutex);
        self->text.append(data, size);
        ++self->writes;
        return static_cast<ssize_t>(size);
    }
    std::string written() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// Runs the script into a stream output of the given pace, its writes counted by counter.
void run_counted(script::ApduLink& link, const std::string& path, script::OutputPace pace, WriteCounter& counter) {
    cookie_io_functions_t functions{nullptr, &WriteCounter::write, nullptr, nullptr};
    std::FILE* file = fopencookie(&counter, "w", functions);
    ASSERT_NE(file, nullptr);
    {
        script::StreamOutput output(file, pace);
        script::run_script(output, link, nullptr, "", path.c_str());
    }
    std::fclose(file);
}

TEST_F(ScriptWrites, EachCommandLeavesInOneWrite) {
    std::string path = folder.write("script.txt", "00 A4 04 00\n00 B0 00 00 02\n00 B0 00 00 01\n");
    WriteCounter counter;
    cookie_io_functions_t functions{nullptr, &WriteCounter::write, nullptr, nullptr};
    std::FILE* file = fopencookie(&counter, "w", functions);
    ASSERT_NE(file, nullptr);
    {
        netreader::Console console(file);
        script::run_script(console, *link, nullptr, "", path.c_str());
    }
    std::fclose(file);
    // "Loading ...", "OK", one per command once it has gone (its line with the reply before
    // it), and the last reply with "End of script"
    EXPECT_EQ(counter.writes, 6);
    EXPECT_NE(counter.text.find("\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\n> 00 B0 00 00 01 \r\n< 00 90 00 "),
              std::string::npos);
}

// Output nobody reads as it comes (a file) takes many commands in one write: the same text,
// a failed check's line in its place, and all of it out before the run pauses.
TEST_F(ScriptWrites, AGatheredOutputWritesManyCommandsAtOnceAndAllBeforeTheRunWaits) {
    std::string commands;
    for (int i = 0; i < 300; ++i) commands += "00 B0 00 00 02\n";
    const std::string path =
        folder.write("script.txt", commands + "/= 6A 82\n" + commands + "/W 1\n00 B0 00 00 01\n" + commands);
    const auto after_pause = testsupport::Bytes{0x00, 0xB0, 0x00, 0x00, 0x01};

    WriteCounter live;
    run_counted(*link, path, script::OutputPace::Live, live);
    WriteCounter gathered;
    std::mutex seen_mutex;
    std::string seen_after_pause;  // what had been written when the command after the pause came
    card.set_responder([&](const testsupport::Bytes& command) {
        if (command == after_pause) {
            std::lock_guard lock(seen_mutex);
            seen_after_pause = gathered.written();
        }
        return testsupport::memory_card_reply(command);
    });
    run_counted(*link, path, script::OutputPace::Gathered, gathered);

    EXPECT_EQ(gathered.text, live.text);
    EXPECT_GT(live.writes, 900);
    EXPECT_LT(gathered.writes, 20);
    const std::string up_to_pause = live.text.substr(0, live.text.find("Waiting 1 ms") + 12);
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen_after_pause, up_to_pause);
}

}  // namespace
