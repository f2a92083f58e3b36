#pragma once
// Card memory read and write: READ BINARY and WRITE BINARY commands, the chunk loops of
// the Read and Write dialogs with their log reports, and the raw dump file.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"
#include "platform/result.h"

namespace workbench {

class LineStore;
class ReaderLink;

inline constexpr int kReadChunk = 16;
inline constexpr int kWriteChunk = 32;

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
// loop. The ready banner follows in every case.
ReadOutcome read_memory(ReaderLink& link, LineStore& log, std::uint16_t address, int size, bool text_format,
                        std::FILE* dump);

struct WriteOutcome {
    std::uint16_t next_address = 0;  // past the last chunk tried, also a failed one
    int written = 0;                 // bytes the card confirmed with SW1 0x90
    bool failed = false;
};
// The WRITE loop: chunks of 32, each reported "Adr=%04u, %02d bytes written %2.2X %2.2X\r\n"
// or "!!! Error While writting ...\r\n" (which ends the loop), then "%d bytes written\r\n"
// and the ready banner.
WriteOutcome write_memory(ReaderLink& link, LineStore& log, std::uint16_t address,
                          std::span<const std::uint8_t> data);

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
// WRITE: address from the field, chooser "Loading a File", the whole file written.
// Succeeds when the loop ran; fails when it stopped silently (no file chosen, or the file
// is not readable).
platform::Status write_dialog_write(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                    const void* owner, ReaderLink& link, LineStore& log);

// Read dialog. Opening: address 0 and the kept size and text format shown, chooser
// prepared with the Read list.
void read_dialog_open(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner);
// A click on "Text Format".
void read_dialog_text_format_clicked(ReadDialogState& state, const DialogFields& fields);
// READ: address and size from the fields, then the loop; field 101 shows the next address.
void read_dialog_read(ReadDialogState& state, DialogFields& fields, ReaderLink& link, LineStore& log);
// READ and SAVE: chooser "Dumping card content in a file", then READ into that file.
// Succeeds when the loop ran; fails when it stopped silently (no file chosen, or the dump
// file cannot be created).
platform::Status read_dialog_read_and_save(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                           const void* owner, ReaderLink& link, LineStore& log);

}  // namespace workbench
