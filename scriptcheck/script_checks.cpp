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
    const Subject reply{latest_, reply_, "", ", but no command came before the check",
                        ", got no reply (the exchange failed)"};
    return check_against(line, line.substr(std::min(line.size(), kCheckDirective.size())), line_number, reply, false);
}

const CheckRecord& ScriptChecks::check_status(std::string_view pattern, std::size_t line_number) {
    const Subject reply{latest_, reply_, "SW ", ", but no command came before the check",
                        ", got no reply (the exchange failed)"};
    return check_against("/sw " + std::string(pattern), pattern, line_number, reply, true);
}

const CheckRecord& ScriptChecks::check_atr(std::string_view pattern, std::size_t line_number) {
    const Subject atr{latest_reset_, atr_, "ATR ", ", but no /reset came before the check",
                      ", got no ATR (the reset failed)"};
    return check_against("/atr " + std::string(pattern), pattern, line_number, atr, false);
}

void ScriptChecks::atr_received(std::span<const std::uint8_t> atr) {
    latest_reset_ = Latest::Reply;
    atr_.assign(atr.begin(), atr.end());
}

void ScriptChecks::reset_failed() {
    latest_reset_ = Latest::Refused;
    atr_.clear();
}

const CheckRecord& ScriptChecks::check_against(std::string_view line, std::string_view written, std::size_t line_number,
                                               const Subject& subject, bool status_word) {
    CheckRecord record;
    record.line = line_number;
    record.directive = std::string(line.substr(0, line.size() - written.size()));
    record.written = std::string(written);
    std::optional<std::vector<ReplyPattern>> alternatives =
        parse_alternatives(record.written, pairing_, status_word ? Nibbles::Allowed : Nibbles::Refused);
    if (alternatives && status_word) {
        // Two bytes each, held against the reply's end.
        for (ReplyPattern& pattern : *alternatives) {
            std::size_t bytes = 0;
            for (const PatternItem& item : pattern)
                bytes += item.kind == PatternItem::Kind::Capture    ? item.count
                         : item.kind == PatternItem::Kind::AnyBytes ? 2 + 1
                                                                    : 1;
            if (bytes != 2) {
                alternatives.reset();
                break;
            }
            pattern.insert(pattern.begin(), PatternItem{PatternItem::Kind::AnyBytes, 0});
        }
    }
    if (!alternatives) {
        record.outcome = CheckOutcome::BadPattern;
        record.message =
            std::string(status_word ? "Bad check, not a status word pattern: " : "Bad check, not a reply pattern: ") +
            std::string(line);
        records_.push_back(std::move(record));
        return records_.back();
    }
    std::vector<ReplyPattern> shown = *alternatives;
    if (status_word)
        for (ReplyPattern& pattern : shown) pattern.erase(pattern.begin());
    record.expected = pattern_text(shown);
    const std::string expected = "Expected " + std::string(subject.what) + record.expected;
    switch (subject.latest) {
    case Latest::NoCommand:
        record.outcome = CheckOutcome::NoCommand;
        record.message = expected + std::string(subject.no_command);
        break;
    case Latest::Refused:
        record.outcome = CheckOutcome::NoReply;
        record.message = expected + std::string(subject.no_reply);
        break;
    case Latest::Reply: {
        record.received = subject.bytes;
        std::optional<Captures> captures;
        for (const ReplyPattern& pattern : *alternatives)
            if ((captures = match(pattern, subject.bytes))) break;
        if (captures) {
            record.outcome = CheckOutcome::Passed;
            for (auto& [name, bytes] : *captures) captured_[name] = std::move(bytes);
        } else {
            record.outcome = CheckOutcome::Mismatch;
            record.message = expected + ", got " + hex::joined(subject.bytes);
            if (subject.what != "ATR ") record.message += " (" + iso7816::reply_meaning(subject.bytes) + ")";
            if (alternatives->size() == 1 && subject.what.empty())
                record.message += tlv_difference(alternatives->front(), subject.bytes);
        }
        break;
    }
    }
    records_.push_back(std::move(record));
    return records_.back();
}

const CheckRecord& ScriptChecks::check_time(std::string_view limit, std::size_t line_number,
                                            std::optional<std::chrono::milliseconds> took) {
    CheckRecord record;
    record.line = line_number;
    record.directive = "/time ";
    record.written = std::string(limit);
    std::optional<std::chrono::milliseconds> bound = read_time_limit(limit);
    if (!bound) {
        record.outcome = CheckOutcome::BadPattern;
        record.message = "Bad check, not a time limit such as \"< 50 ms\": " + std::string(limit.data(), limit.size());
    } else {
        record.expected = "< " + std::to_string(bound->count()) + " ms";
        const std::string expected = "Expected the exchange within " + std::to_string(bound->count()) + " ms";
        if (latest_ == Latest::NoCommand || !took) {
            record.outcome = CheckOutcome::NoCommand;
            record.message = expected + ", but no command came before the check";
        } else if (latest_ == Latest::Refused) {
            record.outcome = CheckOutcome::NoReply;
            record.message = expected + ", got no reply (the exchange failed)";
        } else if (*took >= *bound) {
            record.outcome = CheckOutcome::Mismatch;
            record.message = expected + ", took " + std::to_string(took->count()) + " ms";
        }
    }
    records_.push_back(std::move(record));
    return records_.back();
}

const CheckRecord& ScriptChecks::line_error(std::size_t line_number, std::string written, std::string message) {
    CheckRecord record;
    record.line = line_number;
    record.written = std::move(written);
    record.outcome = CheckOutcome::LineError;
    record.directive.clear();
    record.message = std::move(message);
    records_.push_back(std::move(record));
    return records_.back();
}

Substituted ScriptChecks::substitute_captures(std::string_view text) const {
    Substituted result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find('{', at);
        const std::size_t end = start == std::string_view::npos ? start : text.find('}', start);
        if (end == std::string_view::npos) {
            result.text.append(text.substr(at));
            break;
        }
        result.text.append(text.substr(at, start - at));
        const std::string_view name = text.substr(start + 1, end - start - 1);
        auto found = captured_.find(name);
        if (found == captured_.end()) {
            result.error = "{" + std::string(name) + "} was not captured by an earlier check";
            return result;
        }
        result.text += hex::joined(found->second);
        at = end + 1;
    }
    return result;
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
