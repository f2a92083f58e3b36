#include "workbench/core/command.h"

#include "hex/dump.h"
#include "hex/pairs.h"
#include "workbench/core/exchange_trace.h"
#include "workbench/core/files.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace workbench {
namespace {

// A line's text: without its real line end (LF or CR LF), and ending at a NUL, since the
// dialog's texts are C strings.
std::string pdu_line(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        // A CR is dropped only in front of a removed LF; one at the end of an unterminated last
        // line stays.
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // Without a NUL, find returns npos, the largest size, so min keeps the line whole.
    line.resize(std::min(line.size(), line.find('\0')));
    return line;
}

// A text cut to the text fields' size.
std::string field_sized(std::string text) {
    if (text.size() > kFieldTextLimit) text.resize(kFieldTextLimit);
    return text;
}

// Reads one line up to its LF, keeping no more of it than a field can use (the rest of
// an over-long line is skipped); false at the end of the file with nothing read.
bool read_line(std::FILE* file, std::string& line) {
    // The eight spare characters leave room for the leading "//" and the CR LF, so a comment of
    // exactly the field limit survives their removal.
    constexpr std::size_t kKept = kFieldTextLimit + 8;
    line.clear();
    bool any = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        // Set even for a bare line end, so that an empty line counts as read and only the end of
        // the file gives false.
        any = true;
        if (line.size() < kKept) line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return any;
}

std::string field_text(const DialogFields& fields, ControlId id) { return field_sized(fields.text(id)); }

}  // namespace

std::string command_echo(std::span<const std::uint8_t> command) {
    std::string echo = "Sending ";
    hex::append_spaced(echo, command);
    return echo;
}

std::string command_reply_report(std::span<const std::uint8_t> reply, int reader_status) {
    constexpr std::size_t kReplyBytesPerLine = 16;
    std::string report = "Received\r\n";
    hex::append_spaced_lines(report, reply, kReplyBytesPerLine);
    std::array<char, 48> status{};
    std::snprintf(status.data(), status.size(), "\r\nReader Status: %X\r\n\r\n",
                  static_cast<unsigned>(reader_status) & 0xFFFFu);
    report += status.data();
    return report;
}

int send_command(ReaderLink& link, LineStore& log, std::span<const std::uint8_t> command, const TraceContext* trace) {
    // The echo is built apart from the command buffer and appended whole, so a command
    // of any length is shown without touching its bytes.
    log.reader_write("\r\n" + command_echo(command) + "\r\n");
    std::array<std::uint8_t, 1024> buffer{};
    std::size_t length = std::min(command.size(), buffer.size());
    std::copy_n(command.begin(), length, buffer.begin());
    std::optional<ExchangeTrace> timer;
    if (trace != nullptr) timer.emplace(trace->options, trace->clock, command);
    int result = link.exchange_apdu(buffer, static_cast<int>(length));
    auto reply = std::span(buffer).first(static_cast<std::size_t>(std::max(result, 0)));
    std::string trace_text = timer ? timer->finish(result, reply) : std::string();
    if (result < 0) {
        if (!trace_text.empty()) log.reader_write(trace_text);
        log.reader_print("Reader is busy, try later...\r\n");
        return result;
    }
    log.reader_write(command_reply_report(reply, kReaderStatus) + trace_text);
    print_ready_banner(log);
    return result;
}

void command_dialog_open(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner) {
    field_printf(fields, CommandControl::Comment, "%s", state.comment.c_str());
    field_printf(fields, CommandControl::Data, "%s", state.data.c_str());
    field_printf(fields, CommandControl::Count, "%d", state.count);
    chooser.chooser_set_text_filter(owner);
}

platform::Status command_dialog_send(CommandDialogState& state, DialogFields& fields, ReaderLink& link, LineStore& log,
                                     const TraceContext* trace) {
    state.comment = field_text(fields, CommandControl::Comment);
    state.data = field_text(fields, CommandControl::Data);
    std::array<std::uint8_t, 1024> command{};
    hex::ScanResult scan = hex::scan_hex_bytes(state.data, command);
    if (scan.bad) return platform::Failure{kNothingSent, {}};
    state.count = scan.count;
    field_printf(fields, CommandControl::Count, "%d", state.count);
    int result = send_command(link, log, std::span(command).first(static_cast<std::size_t>(scan.count)), trace);
    if (result < 0) return platform::Failure{kReaderBusy, {}};
    return platform::success();
}

// Clears the fields but not the state, so the previous command returns if the dialog is reopened
// before another send or read.
void command_dialog_new(DialogFields& fields) {
    field_printf(fields, CommandControl::Comment, "%s", "");
    field_printf(fields, CommandControl::Data, "%s", "");
    field_printf(fields, CommandControl::Count, "%s", "0");
}

platform::Status command_dialog_save(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                     const void* owner) {
    if (!chooser.chooser_save(owner, state.pdu_file_name, "Write Apdu File"))
        return platform::Failure{kNoFileChosen, {}};
    if (!pdu_save(state.pdu_file_name.text, fields.text(CommandControl::Comment), fields.text(CommandControl::Data))) {
        return platform::Failure{"cannot write the PDU file " + state.pdu_file_name.text, {}};
    }
    return platform::success();
}

platform::Status command_dialog_read(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                     const void* owner) {
    if (!chooser.chooser_open(owner, state.pdu_file_name, "Read Apdu File"))
        return platform::Failure{kNoFileChosen, {}};
    std::optional<PduContents> contents = pdu_read(state.pdu_file_name.text);
    if (!contents) return platform::Failure{"cannot read the PDU file " + state.pdu_file_name.text, {}};
    state.comment = contents->comment;
    state.data = contents->data;
    fields.set_text(CommandControl::Comment, state.comment);
    fields.set_text(CommandControl::Data, state.data);
    return platform::success();
}

bool pdu_save(const std::string& path, std::string_view comment, std::string_view data) {
    File file(open_file(path, "wb"));
    if (!file) return false;
    std::string text = "//";
    text.append(comment).append("\r\n").append(data).append("\r\n");
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // The close comes first in the condition so that it happens even after a short write; it also
    // flushes, so its result can reveal a full disk. Releasing the handle prevents a second close.
    return std::fclose(file.release()) == 0 && written;
}

std::optional<PduContents> pdu_read(const std::string& path) {
    File file(open_file(path, "rb"));
    if (!file) return std::nullopt;
    PduContents contents;
    std::string line;
    if (read_line(file.get(), line)) {
        // The first two characters, normally "//", are dropped whatever they are.
        line = pdu_line(line);
        // "//ab" gives "ab"; a line of two characters or fewer leaves the comment empty.
        if (line.size() > 2) contents.comment = field_sized(line.substr(2));
    }
    // A missing second line leaves the data empty and still counts as success; later lines are
    // ignored.
    if (read_line(file.get(), line)) contents.data = field_sized(pdu_line(line));
    return contents;
}

}  // namespace workbench
