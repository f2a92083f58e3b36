#include "scriptcheck/script_checks.h"

#include "hex/dump.h"

#include "iso7816/status_words.h"
#include "iso7816/tlv_difference.h"

#include <algorithm>

namespace scriptcheck {
namespace {

// "; first differing TLV element: ..." when the pattern is whole bytes and the data before
// both status words reads as BER-TLV; empty otherwise.
std::string tlv_difference(const ReplyPattern& pattern, std::span<const std::uint8_t> reply) {
    constexpr std::size_t kStatusLength = 2;
    if (pattern.size() <= kStatusLength || reply.size() <= kStatusLength) return {};
    std::vector<std::uint8_t> expected;
    for (const PatternItem& item : pattern) {
        if (item.kind != PatternItem::Kind::Byte) return {};
        expected.push_back(item.byte);
    }
    expected.resize(expected.size() - kStatusLength);
    auto difference = iso7816::first_tlv_difference(expected, reply.first(reply.size() - kStatusLength));
    return difference ? "; first differing TLV element: " + *difference : std::string();
}

}  // namespace

void ScriptChecks::reply_received(std::span<const std::uint8_t> reply) {
    latest_ = Latest::Reply;
    reply_.assign(reply.begin(), reply.end());
}

void ScriptChecks::exchange_refused() {
    latest_ = Latest::Refused;
    reply_.clear();
}

const CheckRecord& ScriptChecks::command_refused(std::size_t line_number, std::string reason) {
    exchange_refused();
    CheckRecord record;
    record.line = line_number;
    record.outcome = CheckOutcome::CommandRefused;
    record.message = std::move(reason);
    records_.push_back(std::move(record));
    return records_.back();
}

void ScriptChecks::command_skipped() {
    latest_ = Latest::NoCommand;
    reply_.clear();
}

const CheckRecord& ScriptChecks::check(std::string_view line, std::size_t line_number) {
    CheckRecord record;
    record.line = line_number;
    record.written = std::string(line.substr(std::min(line.size(), kCheckDirective.size())));
    std::optional<ReplyPattern> pattern = parse_reply_pattern(record.written, pairing_);
    if (!pattern) {
        record.outcome = CheckOutcome::BadPattern;
        record.message = "Bad check, not a reply pattern: " + std::string(line);
    } else {
        record.expected = pattern_text(*pattern);
        switch (latest_) {
        case Latest::NoCommand:
            record.outcome = CheckOutcome::NoCommand;
            record.message = "Expected " + record.expected + ", but no command came before the check";
            break;
        case Latest::Refused:
            record.outcome = CheckOutcome::NoReply;
            record.message = "Expected " + record.expected + ", got no reply (the exchange failed)";
            break;
        case Latest::Reply:
            record.received = reply_;
            if (matches(*pattern, reply_)) {
                record.outcome = CheckOutcome::Passed;
            } else {
                record.outcome = CheckOutcome::Mismatch;
                record.message = "Expected " + record.expected + ", got " + hex::joined(reply_) + " (" +
                                 iso7816::reply_meaning(reply_) + ")";
                record.message += tlv_difference(*pattern, reply_);
            }
            break;
        }
    }
    records_.push_back(std::move(record));
    return records_.back();
}

const CheckRecord& ScriptChecks::check_too_long(std::string_view start, std::size_t line_number, std::size_t limit) {
    // Enough of the line to find it by; the whole of it would swamp a report.
    constexpr std::size_t kShownPart = 40;
    CheckRecord record;
    record.line = line_number;
    const std::string_view pattern = start.substr(std::min(start.size(), kCheckDirective.size()));
    record.written = std::string(pattern.substr(0, kShownPart)) + "...";
    record.outcome = CheckOutcome::BadPattern;
    record.message = "Bad check, line too long (more than " + std::to_string(limit) +
                     " characters): " + std::string(kCheckDirective) + record.written;
    records_.push_back(std::move(record));
    return records_.back();
}

int ScriptChecks::passed() const {
    return static_cast<int>(
        std::count_if(records_.begin(), records_.end(), [](const CheckRecord& r) { return r.passed(); }));
}

int ScriptChecks::failed() const { return static_cast<int>(records_.size()) - passed(); }

std::string ScriptChecks::summary() const {
    return "Checks: " + std::to_string(passed()) + " passed, " + std::to_string(failed()) + " failed";
}

}  // namespace scriptcheck
