#include "emulator/card_relay.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include "fake_pcsc_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emulator {
namespace {

Bytes h(std::string_view text) { return hex::parse_separated_pairs(text).value(); }

// count bytes counting up from first, then the status word.
Bytes data(std::size_t count, std::uint8_t first, std::string_view status = "") {
    Bytes bytes;
    // The cast wraps past FF: 300 bytes from 00 run up to FF and then from 00 to 2B.
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    Bytes sw = h(status);
    bytes.insert(bytes.end(), sw.begin(), sw.end());
    return bytes;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kSelectFile = h("00 A4 04 00 02 3F 00");
// Five bytes long, hence the 61 05 and 6C 05 that the cases expect.
const Bytes kSelectFileData = h("6F 03 84 01 AA");

// A T=1 card gives its data and status at once, as many bytes as it has.
class CardRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        card_.answer(h("00 B0 00 00 04"), data(4, 0x11, "90 00"));
        card_.answer(h("00 B0 00 00 08"), data(4, 0x11, "62 82"));
        card_.answer(h("00 B0 00 00 00"), data(4, 0x11, "90 00"));
        card_.answer(h("00 B0 00 00 02"), data(4, 0x11, "90 00"));
        card_.answer(h("00 B0 00 00 10"), data(300, 0x00, "90 00"));
        card_.answer(kSelectFile, joined(kSelectFileData, h("90 00")));
        card_.answer(h("00 CA 00 00 02 01 02"), data(256, 0x00, "62 83"));
        card_.answer(h("00 D6 00 00 02 AB CD"), h("90 00"));
        // As a T=0 card answers: its own 6C XX and 61 XX, and its own GET RESPONSE.
        card_.answer(h("00 B0 00 00 20"), h("6C 04"));
        card_.answer(h("00 A4 00 00 02 3F 00"), h("61 05"));
        card_.answer(h("00 C0 00 00 05"), h("6F 03 84 01 BB 90 00"));
        ASSERT_TRUE(relay_.connect("").ok());
    }

    // The reply, and whether the card itself was sent the command.
    std::pair<Bytes, bool> exchange(HeldResponse& held, const Bytes& command) {
        const std::size_t before = card_.sent().size();
        std::optional<Bytes> reply = relay_.answer(held, command);
        const auto sent = card_.sent();
        // Exactly one new command, unchanged: a relay that sent further commands of its own would
        // give false too.
        const bool to_card = sent.size() == before + 1 && sent.back() == command;
        // DE AD stands for no reply. No case expects it, so a link closed by surprise shows up as
        // a mismatch.
        return {reply.value_or(h("DE AD")), to_card};
    }

    fake::FakePcscCard card_;
    // Declared after card_, from which it is constructed, so it is also destroyed before it.
    CardRelay relay_{card_};
};

TEST_F(CardRelayTest, RepliesTakeTheLengthsTheClientAwaits) {
    struct Step {
        Bytes command;
        Bytes reply;
        bool to_card;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"P3 data bytes pass", {{h("00 B0 00 00 04"), data(4, 0x11, "90 00"), true}}},
        {"fewer than P3 give 6C XX",
         {{h("00 B0 00 00 08"), h("6C 04"), true}, {h("00 B0 00 00 00"), h("6C 04"), true}}},
        {"more than P3 are cut, the rest held",
         {{h("00 B0 00 00 02"), h("11 12 61 02"), true}, {h("00 C0 00 00 02"), h("13 14 90 00"), false}}},
        {"61 00 while 256 or more are held",
         {{h("00 B0 00 00 10"), data(16, 0x00, "61 00"), true},
          {h("00 C0 00 00 00"), data(256, 0x10, "61 1C"), false},
          {h("00 C0 00 00 1C"), data(28, 0x10, "90 00"), false}}},
        {"data for a command with data is held behind 61 XX",
         {{kSelectFile, h("61 05"), true}, {h("00 C0 00 00 05"), joined(kSelectFileData, h("90 00")), false}}},
        {"GET RESPONSE for too much gets 6C XX, less gets the rest announced",
         {{kSelectFile, h("61 05"), true},
          {h("00 C0 00 00 08"), h("6C 05"), false},
          {h("00 C0 00 00 02"), h("6F 03 61 03"), false},
          {h("00 C0 00 00 03"), h("84 01 AA 90 00"), false}}},
        {"the card's own status word ends the held data",
         {{h("00 CA 00 00 02 01 02"), h("61 00"), true}, {h("00 C0 00 00 00"), data(256, 0x00, "62 83"), false}}},
        {"a status word alone passes", {{h("00 D6 00 00 02 AB CD"), h("90 00"), true}}},
        {"a T=0 card's own 6C XX and 61 XX pass, and its GET RESPONSE goes to it",
         {{h("00 B0 00 00 20"), h("6C 04"), true},
          {h("00 A4 00 00 02 3F 00"), h("61 05"), true},
          {h("00 C0 00 00 05"), h("6F 03 84 01 BB 90 00"), true}}},
        {"any other command drops the held data",
         {{kSelectFile, h("61 05"), true},
          {h("00 B0 00 00 04"), data(4, 0x11, "90 00"), true},
          {h("00 C0 00 00 05"), h("6F 03 84 01 BB 90 00"), true}}},
        {"C0 of a proprietary class is no GET RESPONSE",
         {{kSelectFile, h("61 05"), true},
          {h("80 C0 00 00 05"), h("6D 00"), true},
          {h("00 C0 00 00 05"), h("6F 03 84 01 BB 90 00"), true}}},
        {"too short for any card", {{h("00 B0 00"), h("67 00"), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldResponse held;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + hex::joined(step.command));
            auto [reply, to_card] = exchange(held, step.command);
            EXPECT_EQ(hex::joined(reply), hex::joined(step.reply));
            EXPECT_EQ(to_card, step.to_card);
        }
    }
}

TEST_F(CardRelayTest, EachClientHasItsOwnHeldData) {
    HeldResponse first;
    HeldResponse second;
    EXPECT_EQ(exchange(first, kSelectFile).first, h("61 05"));
    // The other client's GET RESPONSE finds nothing held for it, so the card answers it.
    EXPECT_EQ(exchange(second, h("00 C0 00 00 05")), std::pair(h("6F 03 84 01 BB 90 00"), true));
    // Still held although the other client's command has meanwhile gone to the card: a command
    // drops only the data held for its own client.
    EXPECT_EQ(exchange(first, h("00 C0 00 00 05")), std::pair(joined(kSelectFileData, h("90 00")), false));
}

TEST_F(CardRelayTest, AFailedExchangeGets6F00AndOnceTheCardIsGoneNothingMoreReachesIt) {
    HeldResponse held;
    int troubles = 0;
    relay_.call_on_trouble([&troubles] { ++troubles; });
    card_.fail_next_transmit = PcscProblem::Failed;
    EXPECT_EQ(relay_.answer(held, h("00 B0 00 00 04")), h("6F 00"));
    EXPECT_EQ(relay_.answer(held, h("00 B0 00 00 04")), data(4, 0x11, "90 00"));
    EXPECT_EQ(relay_.card_status(), PcscProblem::None) << "a failure alone is no removal";
    EXPECT_EQ(troubles, 1);
    for (PcscProblem gone :
         {PcscProblem::CardRemoved, PcscProblem::CardReset, PcscProblem::ReaderGone, PcscProblem::NoService}) {
        SCOPED_TRACE(describe(gone));
        card_.fail_next_transmit = gone;
        // The command in flight and every later one get 6F 00, and the link stays for the
        // watcher to close once nothing listens.
        EXPECT_EQ(relay_.answer(held, h("00 B0 00 00 04")), h("6F 00"));
        const std::size_t sent = card_.sent().size();
        EXPECT_EQ(relay_.answer(held, h("00 B0 00 00 04")), h("6F 00"));
        EXPECT_EQ(card_.sent().size(), sent);
        EXPECT_EQ(relay_.card_status(), gone) << "though the service has not seen it yet";
        ASSERT_TRUE(relay_.connect("").ok());
        EXPECT_EQ(relay_.answer(held, h("00 B0 00 00 04")), data(4, 0x11, "90 00"));
    }
    EXPECT_EQ(troubles, 5);
}

TEST(ChooseReaderTest, TakesTheFirstOrTheOneNamed) {
    const std::vector<std::string> readers{"Kit Reader 00 00", "Kit Reader 01 00", "Other 00 00"};
    struct Case {
        std::vector<std::string> readers;
        std::string wanted;
        std::optional<std::string> chosen;
        PcscProblem problem;
    };
    const Case cases[] = {
        {readers, "", "Kit Reader 00 00", PcscProblem::None},
        {readers, "Kit Reader 01 00", "Kit Reader 01 00", PcscProblem::None},
        {readers, "Other", "Other 00 00", PcscProblem::None},
        {readers, "Kit", std::nullopt, PcscProblem::ReaderNotFound},  // two fit
        {readers, "Missing", std::nullopt, PcscProblem::ReaderNotFound},
        {{}, "", std::nullopt, PcscProblem::NoReader},
        {{}, "Kit", std::nullopt, PcscProblem::NoReader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.wanted + "'");
        auto chosen = choose_reader(c.readers, c.wanted);
        EXPECT_EQ(chosen ? std::optional(chosen.value()) : std::nullopt, c.chosen);
        EXPECT_EQ(chosen ? PcscProblem::None : chosen.failure().problem, c.problem);
    }
    EXPECT_EQ(choose_reader(readers, "Missing").failure().detail,
              "readers: 'Kit Reader 00 00', 'Kit Reader 01 00', 'Other 00 00'");
}

}  // namespace
}  // namespace emulator
