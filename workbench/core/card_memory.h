#pragma once
// Card memory read and write: READ BINARY and WRITE BINARY commands, the chunk loops of
// the Read and Write dialogs with their log reports, and the raw dump file.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"
#include "workbench/core/files.h"
#include "workbench/core/transfer_control.h"
#include "platform/result.h"

namespace workbench {

class LineStore;
class ReaderLink;

inline constexpr int kReadChunk = 16;
inline constexpr int kWriteChunk = 32;
// The card's memory: the 16-bit address of READ BINARY and WRITE BINARY reaches this far.
inline constexpr std::int64_t kCardMemorySize = 65536;

// Whether `length` bytes from `address` lie within card memory. A READ or WRITE that does
// not is refused before anything is sent: past the end the address would wrap round and
// overwrite (or read again) the start of memory.
bool fits_card_memory(std::uint16_t address, std::int64_t length);
// The refusal's reason; it begins with kPastTheEndStart, which tells it from the silent stops.
inline constexpr std::string_view kPastTheEndStart = "Nothing was sent: ";
std::string past_the_end_reason(std::uint16_t address, std::int64_t length);
bool is_past_the_end(const platform::Failure& failure);

// READ BINARY (00 B0 P1 P2 Le) of `size` bytes (Le is its low 8 bits) at `address`.
// On a result above 0 that many reply bytes are copied to `buffer`. Returns the
// exchange's result (-1, 2 or size + 2); -1 without sending when `buffer` cannot hold
// size + 2 bytes or size is not 1..256.
int read_binary(ReaderLink& link, std::span<std::uint8_t> buffer, int size, std::uint16_t address);
// WRITE BINARY (00 D0 P1 P2 Lc data) of the first `size` bytes of `buffer` at `address`;
// the reply (SW1 SW2) is then copied over the start of `buffer`. Returns -1 or 2; -1
// without sending when size is not 1..255 or exceeds the buffer.
int write_binary(ReaderLink& link, std::span<std::uint8_t> buffer, int size, std::uint16_t address);

// One line of the hex dump: "%2.2X " per byte, then each byte as a character (0x20-0x7E)
// or ".", then CR LF.
std::string dump_line(std::span<const std::uint8_t> data);

struct ReadOutcome {
    std::uint16_t next_address = 0;  // past the last chunk tried, wrapping at 65536
    bool failed = false;
};
// The READ loop: chunks of 16 from `address` while `size` lasts; each good chunk goes to
// `dump` (when given) and to the log as a dump line or, in text format, as text up to its
// first zero byte. A failed chunk prints "!!! Error While Reading...\r\n" and ends the
// loop. The ready banner follows in every case. With a control, each chunk is counted
// there and a cancel ends the loop before the next chunk, as a failure would but without
// its line.
ReadOutcome read_memory(ReaderLink& link, LineStore& log, std::uint16_t address, int size, bool text_format,
                        std::FILE* dump, TransferControl* control = nullptr);

struct WriteOutcome {
    std::uint16_t next_address = 0;  // past the last chunk tried, also a failed one
    int written = 0;                 // bytes the card confirmed with SW1 0x90
    bool failed = false;
};
// The WRITE loop: chunks of 32, each reported "Adr=%04u, %02d bytes written %2.2X %2.2X\r\n"
// or "!!! Error While writting ...\r\n" (which ends the loop), then "%d bytes written\r\n"
// and the ready banner. A control counts the chunks and may end the loop as for READ.
WriteOutcome write_memory(ReaderLink& link, LineStore& log, std::uint16_t address, std::span<const std::uint8_t> data,
                          TransferControl* control = nullptr);

// What one WRITE or READ of the dialogs is to do once the fields, the chooser and the files
// have been dealt with on the window thread; the loop can then run on any thread.
struct WriteJob {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};
struct ReadJob {
    std::uint16_t address = 0;
    int size = 0;
    bool text_format = false;
    File dump;  // READ and SAVE's file, closed when the job ends
};

// Filter lists of the two dialogs (double-NUL form).
extern const std::string_view kWriteFilterList;
extern const std::string_view kReadFilterList;

// The two dialogs' controls ("Write" and "Read" forms).
enum class WriteControl {
    Write = 1,  // the default button
    Quit = 2,
    Address = 101,
};
enum class ReadControl {
    Read = 1,  // the default button
    Quit = 2,
    Address = 101,
    Size = 102,
    TextFormat = 201,
    ReadAndSave = 300,
};

struct WriteDialogState {
    std::uint16_t address = 0;
};
struct ReadDialogState {
    std::uint16_t address = 0;
    std::int32_t size = 256;
    int text_format = 0;
    FileName dump_file_name{"Smart", 512};
};

// Write dialog. Opening: address 0 shown, chooser prepared with the Write list.
void write_dialog_open(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner);
// WRITE's first part: address from the field, chooser "Loading a File", the file read
// whole. Fails without sending when it stops silently (no file chosen, or the file is not
// readable) and when the file would run past the end of card memory (is_past_the_end).
platform::Result<WriteJob> write_dialog_prepare(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                                const void* owner);
// WRITE's last part, after the loop: field 101 shows the address that follows it.
void write_dialog_finish(WriteDialogState& state, DialogFields& fields, const WriteOutcome& outcome);
// The whole of WRITE on the calling thread: prepare, the loop, finish.
platform::Status write_dialog_write(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                    const void* owner, ReaderLink& link, LineStore& log);

// Read dialog. Opening: address 0 and the kept size and text format shown, chooser
// prepared with the Read list.
void read_dialog_open(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner);
// A click on "Text Format".
void read_dialog_text_format_clicked(ReadDialogState& state, const DialogFields& fields);
// READ's first part: address and size from the fields. Fails, sending nothing and keeping
// the dialog's values, when the range runs past the end of card memory.
platform::Result<ReadJob> read_dialog_prepare(ReadDialogState& state, DialogFields& fields);
// READ and SAVE's first part: the fields as for READ, then chooser "Dumping card content in
// a file" and the dump file created. Also fails silently (no file chosen, or the file
// cannot be created); a range past the end is refused before the chooser.
platform::Result<ReadJob> read_dialog_prepare_save(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                                   const void* owner);
// The last part of both, after the loop: field 101 shows the address that follows it.
void read_dialog_finish(ReadDialogState& state, DialogFields& fields, const ReadOutcome& outcome);
// The whole of READ, and of READ and SAVE, on the calling thread.
platform::Status read_dialog_read(ReadDialogState& state, DialogFields& fields, ReaderLink& link, LineStore& log);
platform::Status read_dialog_read_and_save(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                           const void* owner, ReaderLink& link, LineStore& log);

}  // namespace workbench
