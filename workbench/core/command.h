#pragma once
// The Command dialog's logic: one send with its log report, and the two-line PDU files.
// Its data field is read by hex::scan_hex_bytes, as script lines are. The dialog window
// only shows the fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"
#include "platform/result.h"

namespace workbench {

class Clock;
class LineStore;
class ReaderLink;
struct DebugOptions;

// What a send needs for the Trace option; without it a send is never traced.
struct TraceContext {
    const DebugOptions& options;
    Clock& clock;
};

// The Command dialog's controls ("comand" form).
enum class CommandControl {
    SendAndQuit = 1,  // the default button
    Cancel = 2,
    Comment = 101,
    Data = 102,
    Count = 103,
    New = 201,
    Save = 301,
    Read = 302,
    Send = 400,
};
// Text fields hold at most this many characters.
inline constexpr std::size_t kFieldTextLimit = 1023;

struct CommandDialogState {
    std::string comment = "Select Applet ZIDUZ";
    std::string data = "00 A4 04 00 05 4A 54 45 53 54";
    int count = 0;
    FileName pdu_file_name{"pdu.txt", 200};
};

// "Sending 00 A4 ... " (each byte followed by a space, no line break).
std::string command_echo(std::span<const std::uint8_t> command);
// The reader status the Command dialog shows: the card link has no reader of its own to
// report on, so it is always 0.
inline constexpr int kReaderStatus = 0;

// "Received\r\n", the bytes 16 to a line, then "\r\nReader Status: %X\r\n\r\n" with the
// low 16 bits of reader_status.
std::string command_reply_report(std::span<const std::uint8_t> reply, int reader_status);

// Sends one scanned command and reports it: the echo, then "Reader is busy, try
// later...\r\n" on -1, or the reply report and the ready banner; with Trace on, the
// trace line comes right after the exchange's report. Returns the exchange's result. The
// bytes of `command` are not changed.
int send_command(ReaderLink& link, LineStore& log, std::span<const std::uint8_t> command,
                 const TraceContext* trace = nullptr);

// Opening: shows comment, data and count; prepares the chooser with the text filter.
void command_dialog_open(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner);
// SEND and SEND AND QUIT: takes the fields into the state (1023 characters each), scans
// the data; a bad pair stops silently (returns 0, count unchanged); otherwise sets and
// shows the count and sends. Succeeds when a command was sent and answered, whatever the
// card said; fails with kNothingSent or kReaderBusy.
inline constexpr const char* kNothingSent = "a pair of the data is not hexadecimal: nothing sent";
inline constexpr const char* kReaderBusy = "the reader refused or failed the exchange";
platform::Status command_dialog_send(CommandDialogState& state, DialogFields& fields, ReaderLink& link, LineStore& log,
                                     const TraceContext* trace = nullptr);
// NEW: empties the comment and data fields and shows "0"; the state is unchanged.
void command_dialog_new(DialogFields& fields);
// SAVE: chooser "Write Apdu File"; writes the fields as they stand. Fails when no file was
// chosen or it cannot be written.
platform::Status command_dialog_save(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                     const void* owner);
// READ: chooser "Read Apdu File"; the comment and data of the file go into the state and
// the fields. Fails when no file was chosen or it cannot be read.
platform::Status command_dialog_read(CommandDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                     const void* owner);

struct PduContents {
    std::string comment;
    std::string data;
};

// Writes "//" comment CR LF data CR LF. Returns false when the file cannot be written.
bool pdu_save(const std::string& path, std::string_view comment, std::string_view data);
// Reads a PDU file: the first line without its first two characters is the comment (empty
// when the line has two characters or fewer), the second line is the data. Only a real
// line end (LF or CR LF) is dropped; a NUL ends a line's text; a text is cut to 1023
// characters; a missing line gives an empty text. nullopt when the file cannot be opened
// (a directory cannot), and the dialog's texts then stay as they were.
std::optional<PduContents> pdu_read(const std::string& path);

}  // namespace workbench
