#include "scriptcheck/reply_pattern.h"
#include "scriptcheck/script_checks.h"
#include "scriptcheck/script_lines.h"
#include "scriptcheck/wait_directive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using scriptcheck::CheckOutcome;
using scriptcheck::HexPairing;
using Bytes = std::vector<std::uint8_t>;

struct MatchCase {
    const char* pattern;
    Bytes reply;
    bool matches;
};

TEST(ReplyPattern, MatchesExactlyWhatItDescribes) {
    const MatchCase cases[] = {
        {"90 00", {0x90, 0x00}, true},
        {"9000", {0x90, 0x00}, true},
        {"90 00", {0x6A, 0x82}, false},
        {"90 00", {0x90}, false},              // reply too short
        {"90 00", {0x01, 0x90, 0x00}, false},  // reply too long
        {"6F XX XX 90 00", {0x6F, 0x12, 0x34, 0x90, 0x00}, true},
        {"6F XX XX 90 00", {0x6F, 0x12, 0x90, 0x00}, false},
        {"xx xx", {0xAB, 0xCD}, true},
        {"* 90 00", {0x90, 0x00}, true},
        {"* 90 00", {1, 2, 3, 0x90, 0x00}, true},
        {"* 90 00", {1, 2, 3, 0x6A, 0x82}, false},
        {"61 *", {0x61, 0x10}, true},
        {"61 *", {0x62, 0x10}, false},
        {"00 * 00 90 00", {0x00, 0x00, 0x00, 0x00, 0x90, 0x00}, true},  // "*" has to give bytes back
        {"00 * 00 90 00", {0x00, 0x90, 0x00}, false},
        {"*", {0x90, 0x00}, true},
    };
    for (const auto& c : cases) {
        for (HexPairing pairing : {HexPairing::DigitPairs, HexPairing::NonSpacePairs}) {
            auto pattern = scriptcheck::parse_reply_pattern(c.pattern, pairing);
            ASSERT_TRUE(pattern) << c.pattern;
            EXPECT_EQ(scriptcheck::matches(*pattern, c.reply), c.matches) << c.pattern;
        }
    }
}

struct ParseCase {
    const char* text;
    std::optional<std::string> digit_pairs;      // as the network reader reads it; nullopt: bad pattern
    std::optional<std::string> non_space_pairs;  // as the workbench reads it
};

TEST(ReplyPattern, ReadsWithEachProgramsPairingRule) {
    const ParseCase cases[] = {
        {" 90 00", "90 00", "90 00"},           {"6f xx XX 90 00", "6F XX XX 90 00", "6F XX XX 90 00"},
        {"* 90 00", "* 90 00", "* 90 00"},      {"9 0 0 0", "90 00", "09 00"},  // "%x" over "9 0" stops at the space
        {"90,00", "90 00", std::nullopt},        // "," pairs with "0" in the workbench: no number
        {"90 00 ok", "90 00", std::nullopt},     // the reader ignores "o" and "k"
        {"90 0", std::nullopt, std::nullopt},    // a lone last character
        {"9X 00", std::nullopt, std::nullopt},   // a wildcard mixed with a digit
        {"9*0 00", std::nullopt, std::nullopt},  // "*" inside a pair
        {"", std::nullopt, std::nullopt},       {"   ", std::nullopt, std::nullopt},
        {"zz", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto digits = scriptcheck::parse_reply_pattern(c.text, HexPairing::DigitPairs);
        auto non_space = scriptcheck::parse_reply_pattern(c.text, HexPairing::NonSpacePairs);
        EXPECT_EQ(digits ? std::optional(scriptcheck::pattern_text(*digits)) : std::nullopt, c.digit_pairs) << c.text;
        EXPECT_EQ(non_space ? std::optional(scriptcheck::pattern_text(*non_space)) : std::nullopt, c.non_space_pairs)
            << c.text;
    }
}

TEST(ScriptChecks, EachCheckHoldsTheLatestReplyAndSaysWhyItFailed) {
    scriptcheck::ScriptChecks checks(HexPairing::DigitPairs);
    EXPECT_FALSE(checks.any());
    // A check before any command is a failure of its own kind, not a mismatch with an empty reply.
    EXPECT_EQ(checks.check("/= 90 00", 1).message, "Expected 90 00, but no command came before the check");
    checks.reply_received(Bytes{0x6A, 0x82});
    EXPECT_EQ(checks.check("/= 90 00", 3).message, "Expected 90 00, got 6A 82 (file or application not found)");
    EXPECT_TRUE(checks.check("/= 6A XX", 4).passed());  // a second check of the same reply
    EXPECT_EQ(checks.check("/= 9", 5).message, "Bad check, not a reply pattern: /= 9");
    // A refused exchange replaces the earlier reply; otherwise the next check would be judged
    // against the stale 6A 82.
    checks.exchange_refused();
    // The space after "/=" is optional, and the message shows the pattern in normalised form.
    EXPECT_EQ(checks.check("/=90 00", 7).message, "Expected 90 00, got no reply (the exchange failed)");

    const std::vector<CheckOutcome> outcomes{CheckOutcome::NoCommand, CheckOutcome::Mismatch, CheckOutcome::Passed,
                                             CheckOutcome::BadPattern, CheckOutcome::NoReply};
    // Every check leaves a record, bad patterns included. The size is asserted first because the
    // loop below indexes by it.
    ASSERT_EQ(checks.records().size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(checks.records()[i].outcome, outcomes[i]) << i;
    // The record holds its own reply, so it still shows 6A 82 after the later refusal.
    EXPECT_EQ(checks.records()[1].received, (Bytes{0x6A, 0x82}));
    EXPECT_EQ(checks.records()[1].expected, "90 00");
    EXPECT_EQ(checks.records()[1].line, 3u);
    // Whatever is not Passed counts as failed: no command, mismatch, bad pattern and no reply make
    // 4.
    EXPECT_EQ(checks.summary(), "Checks: 1 passed, 4 failed");
}

TEST(ScriptChecks, AMismatchedTlvReplyNamesItsFirstDifferingElement) {
    scriptcheck::ScriptChecks checks(HexPairing::DigitPairs);
    checks.reply_received(Bytes{0x6F, 0x07, 0x84, 0x05, 0x4A, 0x54, 0x45, 0x53, 0x55, 0x90, 0x00});
    EXPECT_EQ(checks.check("/= 6F 07 84 05 4A 54 45 53 54 90 00", 1).message,
              "Expected 6F 07 84 05 4A 54 45 53 54 90 00, got 6F 07 84 05 4A 54 45 53 55 90 00 (success); first "
              "differing TLV element: 84 (DF name) at byte 2: expected 4A 54 45 53 54, got 4A 54 45 53 55");
    // Wildcards, or data that is no TLV, leave the message as it was.
    EXPECT_EQ(checks.check("/= 6F 07 84 05 4A 54 45 53 XX 61 00", 2).message,
              "Expected 6F 07 84 05 4A 54 45 53 XX 61 00, got 6F 07 84 05 4A 54 45 53 55 90 00 (success)");
    checks.reply_received(Bytes{0x01, 0x02, 0x90, 0x00});
    EXPECT_EQ(checks.check("/= 01 03 90 00", 3).message, "Expected 01 03 90 00, got 01 02 90 00 (success)");
}

struct WaitCase {
    const char* line;
    int shown;
    bool pauses;
};

TEST(WaitDirective, ShowsTheNumberAsReadAndPausesOnlyWhenPositive) {
    const WaitCase cases[] = {
        {"/W 250", 250, true}, {"/Wait 500", 500, true}, {"/W\t40", 40, true}, {"/W +7", 7, true},
        {"/W 12ms", 12, true}, {"/W 0", 0, false},       {"/W -5", -5, false}, {"/W500", 0, false},
        {"/W", 0, false},      {"/W abc", 0, false},     {"/W --5", 0, false}, {"/W 99999999999", 0, false},
    };
    for (const auto& c : cases) {
        scriptcheck::WaitDirective wait = scriptcheck::read_wait(c.line);
        EXPECT_EQ(wait.milliseconds, c.shown) << c.line;
        EXPECT_EQ(wait.pauses(), c.pauses) << c.line;
    }
}

struct LineCheckCase {
    const char* line;  // "/=", "/sw" or "/atr" and its pattern
    Bytes against;     // the reply (or the ATR)
    bool passes;
    std::string message;  // for a failure; empty: not compared
};

TEST(ScriptChecks, AlternativesStatusWordMasksAndAtrPatterns) {
    const LineCheckCase cases[] = {
        {"/= 90 00 | 62 82", {0x62, 0x82}, true, ""},
        {"/= 90 00 | 62 82", {0x6A, 0x82}, false, "Expected 90 00 | 62 82, got 6A 82 (file or application not found)"},
        {"/= 90 00 |", {0x90, 0x00}, false, "Bad check, not a reply pattern: /= 90 00 |"},
        {"/= 9X 00", {0x90, 0x00}, false, "Bad check, not a reply pattern: /= 9X 00"},  // nibbles: /sw only
        {"/sw 63 CX", {0x01, 0x63, 0xC2}, true, ""},
        {"/sw 63 CX", {0x63, 0x02}, false, ""},
        {"/sw 6X XX", {0x61, 0x10}, true, ""},
        {"/sw X1 00", {0x91, 0x00}, true, ""},
        {"/sw 61 XX | 90 00", {0x90, 0x00}, true, ""},
        {"/sw 90", {0x90, 0x00}, false, "Bad check, not a status word pattern: /sw 90"},
        {"/sw * 90 00", {0x90, 0x00}, false, "Bad check, not a status word pattern: /sw * 90 00"},
        {"/sw 90 00", {0x00}, false, ""},
        {"/atr 3B *", {0x3B, 0x80, 0x01}, true, ""},
        {"/atr 3F * | 3B 80 XX", {0x3B, 0x80, 0x01}, true, ""},
        {"/atr 3F *", {0x3B}, false, "Expected ATR 3F *, got 3B"},
    };
    for (const auto& c : cases) {
        scriptcheck::ScriptChecks checks(HexPairing::DigitPairs);
        const std::string_view line = c.line;
        const scriptcheck::CheckRecord* record = nullptr;
        if (line.starts_with("/=")) {
            checks.reply_received(c.against);
            record = &checks.check(line, 1);
        } else if (auto directive = scriptcheck::read_directive(line)) {
            checks.reply_received(c.against);
            checks.atr_received(c.against);
            record = directive->directive == scriptcheck::Directive::Atr ? &checks.check_atr(directive->argument, 1)
                                                                         : &checks.check_status(directive->argument, 1);
        }
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_EQ(record->passed(), c.passes) << c.line;
        if (!c.message.empty()) {
            EXPECT_EQ(record->message, c.message) << c.line;
        }
    }
}

TEST(ScriptChecks, CapturesFeedLaterCommandsAndAnUncapturedNameIsAnError) {
    scriptcheck::ScriptChecks checks(HexPairing::DigitPairs);
    EXPECT_EQ(checks.substitute_captures("00 C0 00 00 {len}").error, "{len} was not captured by an earlier check");
    checks.reply_received(Bytes{0x61, 0x1C});
    EXPECT_TRUE(checks.check("/= 61 {len}", 1).passed());
    checks.reply_received(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x90, 0x00});
    // A capture of a failed check keeps nothing; the "*" gives back what the capture needs.
    EXPECT_FALSE(checks.check("/= {data:4} 90 00", 2).passed());
    EXPECT_TRUE(checks.check("/= * {data:4} 90 00", 3).passed());
    EXPECT_EQ(checks.substitute_captures("00 C0 00 00 {len} {data}").text, "00 C0 00 00 1C 02 03 04 05");
    EXPECT_EQ(checks.check("/= {x:0}", 4).outcome, CheckOutcome::BadPattern);
    EXPECT_EQ(checks.check("/= {9x}", 5).outcome, CheckOutcome::BadPattern);
    EXPECT_EQ(checks.check("/= {open", 6).outcome, CheckOutcome::BadPattern);
}

TEST(ScriptLines, DirectivesTimeLimitsSwitchesAndVariables) {
    using scriptcheck::Directive;
    EXPECT_EQ(scriptcheck::read_directive("/include  a b.txt ")->argument, "a b.txt");
    EXPECT_EQ(scriptcheck::read_directive("/reset")->directive, Directive::Reset);
    EXPECT_EQ(scriptcheck::read_directive("/card remove-for 500ms")->directive, Directive::Card);
    EXPECT_EQ(scriptcheck::read_directive("/auto-get-response on")->directive, Directive::AutoGetResponse);
    for (const char* other : {"/switch", "/resets", "/W 10", "//sw", "/= 90 00", "/SW 90 00", "00 A4"})
        EXPECT_FALSE(scriptcheck::read_directive(other)) << other;

    EXPECT_EQ(scriptcheck::read_time_limit("< 50 ms"), std::chrono::milliseconds(50));
    EXPECT_EQ(scriptcheck::read_time_limit("<50ms"), std::chrono::milliseconds(50));
    for (const char* bad : {"50 ms", "< 50", "< 0 ms", "< -5 ms", "< 50 s", "> 50 ms"})
        EXPECT_FALSE(scriptcheck::read_time_limit(bad)) << bad;
    EXPECT_EQ(scriptcheck::read_switch("on"), true);
    EXPECT_EQ(scriptcheck::read_switch("off"), false);
    EXPECT_FALSE(scriptcheck::read_switch("yes"));

    auto lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "AID") return std::string("A0 00");
        return std::nullopt;
    };
    EXPECT_EQ(scriptcheck::substitute_environment("00 A4 ${AID} ${AID}", lookup).text, "00 A4 A0 00 A0 00");
    EXPECT_EQ(scriptcheck::substitute_environment("${NOPE}", lookup).error, "${NOPE} is not set");
    EXPECT_EQ(scriptcheck::substitute_environment("${AID", lookup).error, "unclosed ${ in the line");
}

struct FollowUpCase {
    Bytes command;
    Bytes reply;
    std::optional<Bytes> next;
};

TEST(ScriptLines, FollowUpsOf61And6C) {
    const FollowUpCase cases[] = {
        {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, {0x61, 0x0C}, Bytes{0x00, 0xC0, 0x00, 0x00, 0x0C}},
        {{0x00, 0xB0, 0x00, 0x00, 0xFF}, {0x6C, 0x10}, Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}},
        {{0x00, 0xB0, 0x00, 0x00}, {0x6C, 0x10}, Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}},
        {{0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0, 0x00}, {0x6C, 0x08}, Bytes{0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0, 0x08}},
        {{0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0}, {0x6C, 0x08}, Bytes{0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0, 0x08}},
        {{0x00, 0xB0, 0x00, 0x00, 0x02}, {0x01, 0x02, 0x90, 0x00}, std::nullopt},
        {{0x00, 0xB0, 0x00, 0x00, 0x02}, {0x61}, std::nullopt},
        {{0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0}, {0x6C, 0x08}, std::nullopt},  // no whole command: no Le to set
    };
    for (const auto& c : cases) EXPECT_EQ(scriptcheck::follow_up_command(c.command, c.reply), c.next);
}

}  // namespace
