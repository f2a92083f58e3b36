// cardemu --pcsc in front of a card in a PC/SC reader: a second cardemu plays the card,
// reached by a real pcscd through the kit's reader driver, and oskaro works it on 2020.
// Runs inside tests/pcsc/in_private_pcsc (private /run for pcscd, private network).
#include "tests/pcsc/pcscd_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::output_after;
using testsupport::Pcscd;
using testsupport::ProcessOptions;
using testsupport::ReaderEntry;
using testsupport::TemporaryFolder;

constexpr const char* kFriendlyName = "Kit Card";
// The card behind the reader listens here; the relay takes the kit's 2020.
constexpr const char* kCardPort = "3030";

std::vector<ReaderEntry> kit_reader() {
    return {{kFriendlyName, std::string("raw:127.0.0.1:") + kCardPort, KIT_IFD_PATH}};
}

std::unique_ptr<ChildProcess> start_card(const std::filesystem::path& memory) {
    auto card = std::make_unique<ChildProcess>(
        std::vector<std::string>{CARDEMU_PATH, "--port", kCardPort, "--memory", memory.string()});
    EXPECT_TRUE(card->wait_for_output("card ready on 127.0.0.1:3030", 10s)) << card->output();
    return card;
}

void stop(ChildProcess& process) {
    process.send_signal(SIGTERM);
    EXPECT_EQ(process.wait_exit(20s), 0) << process.output();
}

TEST(CardemuPcscRelay, OskaroWorksARealReadersCardAndSeesItLeaveAndComeBack) {
    TemporaryFolder folder("cardemu-relay");
    {
        std::ofstream script(folder.path() / "simuscript.txt", std::ios::binary);
        script << "00 A4 04 00 05 4A 54 45 53 54\n";
    }
    const auto memory = folder.path() / "card.bin";
    auto card = start_card(memory);
    auto pcscd = std::make_unique<Pcscd>(kit_reader());
    ASSERT_TRUE(pcscd->ready()) << pcscd->output();

    ChildProcess relay({CARDEMU_PATH, "--pcsc", kFriendlyName, "--log"});
    const std::string reader = testsupport::pcsc_reader_name(kFriendlyName);
    ASSERT_TRUE(relay.wait_for_output("card ready on 127.0.0.1:2020, relayed to the card in '" + reader + "'", 30s))
        << relay.output();

    ProcessOptions oskaro_options;
    oskaro_options.argv = {OSKARO_PATH};
    oskaro_options.working_dir = folder.path().string();
    ChildProcess oskaro(oskaro_options);
    ASSERT_TRUE(oskaro.wait_for_output("Smartcard inserted...", 20s)) << oskaro.output();
    ASSERT_TRUE(oskaro.wait_for_output("End of script", 20s)) << oskaro.output();
    // The listener's line may land anywhere in the start-up output, so it is awaited first;
    // each exchange's Tx and Rx lines are then followed one after the other.
    ASSERT_TRUE(oskaro.wait_for_output("Network Reader ready on port 8080...", 20s)) << oskaro.output();

    std::size_t typed_at = oskaro.output().size();
    oskaro.write_stdin("00 D6 00 10 03 41 42 43\n");
    EXPECT_TRUE(output_after(oskaro, typed_at, "Tx: 00 D6 00 10 03 41 42 43 \nRx: 90 00 ", 20s)) << oskaro.output();
    typed_at = oskaro.output().size();
    oskaro.write_stdin("00 B0 00 10 03\n");
    EXPECT_TRUE(output_after(oskaro, typed_at, "Tx: 00 B0 00 10 03 \nRx: 41 42 43 90 00 ", 20s)) << oskaro.output();
    // The T=0 card's own 61 XX passes, and GET RESPONSE reaches it.
    oskaro.write_stdin("00 A4 00 00 02 3F 00\n");
    EXPECT_TRUE(oskaro.wait_for_output("Rx: 61 0C ", 20s)) << oskaro.output();
    oskaro.write_stdin("00 C0 00 00 0C\n");
    EXPECT_TRUE(oskaro.wait_for_output("Rx: 62 0A 82 01 38 83 02 3F 00 8A 01 05 90 00 ", 20s)) << oskaro.output();
    EXPECT_TRUE(relay.wait_for_output("> 00 B0 00 10 03 < 41 42 43 90 00 (success)", 10s)) << relay.output();

    // The card leaves the reader: the relay closes oskaro's link and stops listening.
    std::size_t seen = oskaro.output().size();
    stop(*card);
    EXPECT_TRUE(relay.wait_for_output("card removed ('" + reader + "'): every client link closed", 30s))
        << relay.output();
    EXPECT_TRUE(output_after(oskaro, seen, "Insert a card in the reader", 30s)) << oskaro.output();

    // Back in: 2020 serves again, with the memory the card kept.
    seen = oskaro.output().size();
    const std::size_t relay_seen = relay.output().size();
    card = start_card(memory);
    EXPECT_TRUE(output_after(relay, relay_seen, "card ready on 127.0.0.1:2020", 30s)) << relay.output();
    EXPECT_TRUE(output_after(oskaro, seen, "End of script", 30s)) << oskaro.output();
    oskaro.write_stdin("00 B0 00 10 03\n");
    EXPECT_TRUE(output_after(oskaro, seen, "Rx: 41 42 43 90 00 ", 20s)) << oskaro.output();

    // pcscd itself goes away: the same, and the relay waits for it.
    seen = oskaro.output().size();
    pcscd.reset();
    EXPECT_TRUE(output_after(oskaro, seen, "Insert a card in the reader", 30s)) << oskaro.output();
    EXPECT_TRUE(relay.wait_for_output("waiting for", 30s)) << relay.output();
    EXPECT_EQ(relay.wait_exit(0ms), std::nullopt) << "the relay outlives pcscd:\n" << relay.output();

    oskaro.write_stdin("exit\n");
    EXPECT_EQ(oskaro.wait_exit(20s), 0) << oskaro.output();
    stop(relay);
    stop(*card);
}

std::size_t count_of(const std::string& text, const std::string& part, std::size_t from = 0) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A removed card never comes back by itself: each of 20 removals, by a stop or a kill of the
// card, is one "Insert a card in the reader" and no insertion until the card is really back.
TEST(CardemuPcscRelay, RemovedCardIsNeverSeenInsertedAgain) {
    TemporaryFolder folder("cardemu-relay-removals");
    {
        std::ofstream script(folder.path() / "simuscript.txt", std::ios::binary);
        script << "00 A4 04 00 05 4A 54 45 53 54\n";
    }
    const auto memory = folder.path() / "card.bin";
    auto card = start_card(memory);
    Pcscd pcscd(kit_reader());
    ASSERT_TRUE(pcscd.ready()) << pcscd.output();
    ChildProcess relay({CARDEMU_PATH, "--pcsc", kFriendlyName});
    ASSERT_TRUE(relay.wait_for_output("card ready on 127.0.0.1:2020", 30s)) << relay.output();

    ProcessOptions oskaro_options;
    oskaro_options.argv = {OSKARO_PATH};
    oskaro_options.working_dir = folder.path().string();
    ChildProcess oskaro(oskaro_options);
    ASSERT_TRUE(oskaro.wait_for_output("End of script", 20s)) << oskaro.output();

    constexpr int kRemovals = 20;
    for (int removal = 0; removal < kRemovals; ++removal) {
        const std::size_t seen = oskaro.output().size();
        const std::size_t relay_seen = relay.output().size();
        {
            // Commands keep coming while the card goes, so that some are in flight.
            std::jthread typist([&oskaro](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    oskaro.write_stdin("00 B0 00 00 10\n");
                    std::this_thread::sleep_for(5ms);
                }
            });
            std::this_thread::sleep_for(100ms);
            card->send_signal(removal % 2 == 0 ? SIGTERM : SIGKILL);
            card->wait_exit(20s);
            ASSERT_TRUE(output_after(oskaro, seen, "Insert a card in the reader", 30s)) << oskaro.output();
            // Long enough for several of pcscd's presence polls and the relay's looks.
            std::this_thread::sleep_for(1500ms);
        }
        EXPECT_EQ(count_of(oskaro.output(), "Smartcard inserted...", seen), 0u)
            << "removal " << removal << ":\n"
            << oskaro.output().substr(seen) << "\nrelay:\n"
            << relay.output().substr(relay_seen);
        card = start_card(memory);
        ASSERT_TRUE(output_after(oskaro, seen, "End of script", 30s)) << oskaro.output();
        EXPECT_EQ(count_of(oskaro.output(), "Smartcard inserted...", seen), 1u) << oskaro.output().substr(seen);
    }
    oskaro.write_stdin("exit\n");
    EXPECT_EQ(oskaro.wait_exit(20s), 0) << oskaro.output();
    stop(relay);
    stop(*card);
}

TEST(CardemuPcscRelay, NoServiceNoReaderOrNoSuchReaderEndsWithOneLine) {
    const auto exits_with = [](std::vector<std::string> arguments, const std::string& line) {
        arguments.insert(arguments.begin(), CARDEMU_PATH);
        ChildProcess relay(arguments);
        EXPECT_EQ(relay.wait_exit(30s), 1) << relay.output();
        EXPECT_EQ(relay.output(), line + "\n");
    };
    exits_with({"--pcsc"}, "cardemu: no PC/SC service (pcscd is not running, or cannot be reached)");
    {
        Pcscd pcscd({});
        ASSERT_TRUE(pcscd.ready()) << pcscd.output();
        exits_with({"--pcsc"}, "cardemu: no PC/SC reader (the PC/SC service knows none)");
    }
    Pcscd pcscd(kit_reader());
    ASSERT_TRUE(pcscd.ready()) << pcscd.output();
    exits_with({"--pcsc", "Other Reader"}, "cardemu: no PC/SC reader named 'Other Reader' (readers: '" +
                                               testsupport::pcsc_reader_name(kFriendlyName) + "')");
}

}  // namespace
