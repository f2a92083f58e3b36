// "/=" check patterns of script files, read with either program's pairing rule and held
// against replies of any length.

#include "fuzz/fuzz_support.h"
#include "hex/dump.h"
#include "scriptcheck/reply_pattern.h"
#include "scriptcheck/script_checks.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const auto pairing =
        input.byte() & 1 ? scriptcheck::HexPairing::NonSpacePairs : scriptcheck::HexPairing::DigitPairs;
    const std::size_t reply_length = input.byte();
    auto reply = input.take(reply_length);
    const std::string_view text = fuzzsupport::as_text(input.rest());

    std::optional<scriptcheck::ReplyPattern> pattern = scriptcheck::parse_reply_pattern(text, pairing);
    if (pattern) {
        fuzzsupport::check(!pattern->empty(), "a readable pattern holds something");
        const std::string shown = scriptcheck::pattern_text(*pattern);
        fuzzsupport::check(scriptcheck::parse_reply_pattern(shown, pairing) == pattern, "a shown pattern reads back");
        scriptcheck::matches(*pattern, reply);
    }
    // The reply itself, shown as a pattern, matches it exactly.
    if (!reply.empty()) {
        auto exact = scriptcheck::parse_reply_pattern(hex::joined(reply), pairing);
        fuzzsupport::check(exact && scriptcheck::matches(*exact, reply), "a reply matches its own bytes");
    }
    scriptcheck::ScriptChecks checks(pairing);
    checks.reply_received(reply);
    const scriptcheck::CheckRecord& record = checks.check("/=" + std::string(text), 1);
    fuzzsupport::check(record.passed() == record.message.empty(), "a failed check says why");
    return 0;
}
