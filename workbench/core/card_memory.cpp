#include "workbench/core/card_memory.h"

#include "hex/dump.h"
#include "iso7816/instructions.h"
#include "workbench/core/files.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <vector>

namespace workbench {
namespace {

constexpr std::uint8_t kSuccess = 0x90;
// Each command is built in a buffer of its own, large enough for the longest command and
// the longest reply (256 data bytes and the status word) with room to spare.
constexpr std::size_t kCommandBufferSize = 512;
// READ BINARY asks for 1 to 256 bytes (Le 0 stands for 256); WRITE BINARY carries 1 to 255.
constexpr int kLongestRead = 256;
constexpr int kLongestWrite = 255;
// Past the file's length, so that even an empty file has a buffer to be read into.
constexpr std::size_t kReadSlack = 10;
// The Write dialog's chooser gets a fresh file-name buffer of this size for each WRITE.
constexpr std::size_t kWriteFileNameCapacity = 512;

std::uint8_t high_byte(std::uint16_t address) { return static_cast<std::uint8_t>(address >> 8); }
std::uint8_t low_byte(std::uint16_t address) { return static_cast<std::uint8_t>(address & 0xFF); }

void show_unsigned(DialogFields& fields, ControlId id, unsigned value) { field_printf(fields, id, "%u", value); }

// Reads the whole file; nullopt when it cannot be opened, or no buffer can be had for it.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    File file(open_file(path, "rb"));
    if (!file) return std::nullopt;
    long length = file_length(file.get());
    if (length < 0) return std::nullopt;
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(length) + kReadSlack);
    } catch (const std::exception&) {  // bad_alloc, or length_error for a length near the limit
        return std::nullopt;
    }
    std::size_t count = std::fread(data.data(), 1, static_cast<std::size_t>(length), file.get());
    data.resize(count);
    return data;
}

}  // namespace

bool fits_card_memory(std::uint16_t address, std::int64_t length) {
    return length <= kCardMemorySize - std::int64_t{address};
}

std::string past_the_end_reason(std::uint16_t address, std::int64_t length) {
    return std::string(kPastTheEndStart) + std::to_string(length) + " bytes from address " + std::to_string(address) +
           " run past the end of the card's " + std::to_string(kCardMemorySize) + " bytes (the last address is " +
           std::to_string(kCardMemorySize - 1) + ").";
}

bool is_past_the_end(const platform::Failure& failure) { return failure.reason.starts_with(kPastTheEndStart); }

const std::string_view kWriteFilterList{
    "All  files   (*.*)\0*.*\0"
    "html files  (*.html)\0*.html\0"
    "html files  (*.htm)\0*.htm\0"
    "gif  files  (*.gif)\0*.gif\0"
    "jpeg files  (*.jpg)\0*.jpg\0"
    "applet files  (*.class)\0*.class\0"
    "\0",
    162};
const std::string_view kReadFilterList{"Cfg files  (*.cfg)\0*.cfg\0All files   (*.*)\0*.*\0\0", 48};

int read_binary(ReaderLink& link, std::span<std::uint8_t> buffer, int size, std::uint16_t address) {
    if (size < 1 || size > kLongestRead || buffer.size() < static_cast<std::size_t>(size) + 2) return -1;
    std::array<std::uint8_t, kCommandBufferSize> command{0x00, iso7816::ins::kReadBinary, high_byte(address),
                                                         low_byte(address), static_cast<std::uint8_t>(size & 0xFF)};
    int result = link.exchange_apdu(command, 5);
    if (result > 0) std::copy_n(command.begin(), result, buffer.begin());
    return result;
}

int write_binary(ReaderLink& link, std::span<std::uint8_t> buffer, int size, std::uint16_t address) {
    if (size < 1 || size > kLongestWrite || buffer.size() < std::max<std::size_t>(static_cast<std::size_t>(size), 2))
        return -1;
    std::array<std::uint8_t, kCommandBufferSize> command{0x00, iso7816::ins::kWriteBinary, high_byte(address),
                                                         low_byte(address), static_cast<std::uint8_t>(size & 0xFF)};
    std::copy_n(buffer.begin(), size, command.begin() + 5);
    int result = link.exchange_apdu(command, 5 + size);
    if (result > 0) std::copy_n(command.begin(), result, buffer.begin());
    return result;
}

std::string dump_line(std::span<const std::uint8_t> data) {
    std::string line;
    hex::append_spaced(line, data);
    for (std::uint8_t byte : data) line += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
    line += "\r\n";
    return line;
}

ReadOutcome read_memory(ReaderLink& link, LineStore& log, std::uint16_t address, int size, bool text_format,
                        std::FILE* dump, TransferControl* control) {
    ReadOutcome outcome{address, false};
    int remaining = size;
    while (remaining > 0 && !(control && control->cancel_requested())) {
        int chunk = std::min(kReadChunk, remaining);
        std::array<std::uint8_t, kReadChunk + 2> reply{};
        int result = read_binary(link, reply, chunk, outcome.next_address);
        auto data = std::span(reply).first(static_cast<std::size_t>(chunk));
        std::string report;
        if (result < chunk + 2 || reply[static_cast<std::size_t>(chunk)] != kSuccess) {
            report = "!!! Error While Reading...\r\n";
            outcome.failed = true;
        } else {
            if (dump) std::fwrite(data.data(), 1, data.size(), dump);
            if (text_format) {
                auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
                report.assign(data.begin(), zero);
            } else {
                report = dump_line(data);
            }
        }
        log.reader_print("%s", report.c_str());
        remaining -= chunk;
        outcome.next_address = static_cast<std::uint16_t>(outcome.next_address + chunk);
        if (control) control->chunk_done(chunk);
        if (outcome.failed) break;
    }
    print_ready_banner(log);
    return outcome;
}

WriteOutcome write_memory(ReaderLink& link, LineStore& log, std::uint16_t address, std::span<const std::uint8_t> data,
                          TransferControl* control) {
    WriteOutcome outcome{address, 0, false};
    std::size_t at = 0;
    while (at < data.size() && !(control && control->cancel_requested())) {
        int chunk = static_cast<int>(std::min<std::size_t>(kWriteChunk, data.size() - at));
        std::array<std::uint8_t, kWriteChunk> work{};
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), chunk, work.begin());
        int result = write_binary(link, work, chunk, outcome.next_address);
        if (result >= 2 && work[0] == kSuccess) {
            log.reader_print("Adr=%04u, %02d bytes written %2.2X %2.2X\r\n", unsigned{outcome.next_address}, chunk,
                             unsigned{kSuccess}, unsigned{work[1]});
            outcome.written += chunk;
        } else {
            log.reader_print("!!! Error While writting ...\r\n");
            outcome.failed = true;
        }
        at += static_cast<std::size_t>(chunk);
        outcome.next_address = static_cast<std::uint16_t>(outcome.next_address + chunk);
        if (control) control->chunk_done(chunk);
        if (outcome.failed) break;
    }
    log.reader_print("%d bytes written\r\n", outcome.written);
    print_ready_banner(log);
    return outcome;
}

void write_dialog_open(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner) {
    state.address = 0;
    show_unsigned(fields, WriteControl::Address, state.address);
    chooser.chooser_set_filter_list(owner, kWriteFilterList);
}

platform::Result<WriteJob> write_dialog_prepare(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                                const void* owner) {
    unsigned address = 0;
    if (field_scanf(fields, WriteControl::Address, address) == 1)
        state.address = static_cast<std::uint16_t>(address & 0xFFFF);
    FileName name{"", kWriteFileNameCapacity};
    if (!chooser.chooser_open(owner, name, "Loading a File")) return platform::Failure{kNoFileChosen, {}};
    std::optional<std::vector<std::uint8_t>> data = read_whole_file(name.text);
    if (!data) return platform::Failure{"cannot read the file " + name.text, {}};
    const auto length = static_cast<std::int64_t>(data->size());
    if (!fits_card_memory(state.address, length)) {
        return platform::Failure{past_the_end_reason(state.address, length), {}};
    }
    return WriteJob{state.address, std::move(*data)};
}

void write_dialog_finish(WriteDialogState& state, DialogFields& fields, const WriteOutcome& outcome) {
    state.address = outcome.next_address;
    show_unsigned(fields, WriteControl::Address, state.address);
}

platform::Status write_dialog_write(WriteDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                    const void* owner, ReaderLink& link, LineStore& log) {
    platform::Result<WriteJob> job = write_dialog_prepare(state, fields, chooser, owner);
    if (!job) return job.failure();
    write_dialog_finish(state, fields, write_memory(link, log, job->address, job->data));
    return platform::success();
}

void read_dialog_open(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner) {
    state.address = 0;
    chooser.chooser_set_filter_list(owner, kReadFilterList);
    show_unsigned(fields, ReadControl::Address, state.address);
    show_unsigned(fields, ReadControl::Size, static_cast<unsigned>(state.size));
    fields.set_checked(ReadControl::TextFormat, state.text_format != 0);
}

void read_dialog_text_format_clicked(ReadDialogState& state, const DialogFields& fields) {
    state.text_format = fields.checked(ReadControl::TextFormat) ? 1 : 0;
}

namespace {

// The address and size the fields give (a field without a number keeps its value), within
// card memory; the dialog's values are set only once the read is sure to go ahead.
platform::Result<ReadJob> read_job_from_fields(const ReadDialogState& state, DialogFields& fields) {
    unsigned value = 0;
    ReadJob job{state.address, state.size, state.text_format != 0, nullptr};
    if (field_scanf(fields, ReadControl::Address, value) == 1) job.address = static_cast<std::uint16_t>(value & 0xFFFF);
    if (field_scanf(fields, ReadControl::Size, value) == 1) job.size = static_cast<std::int32_t>(value);
    if (!fits_card_memory(job.address, job.size)) {
        return platform::Failure{past_the_end_reason(job.address, job.size), {}};
    }
    return job;
}

void take_range(ReadDialogState& state, const ReadJob& job) {
    state.address = job.address;
    state.size = job.size;
}

}  // namespace

platform::Result<ReadJob> read_dialog_prepare(ReadDialogState& state, DialogFields& fields) {
    platform::Result<ReadJob> job = read_job_from_fields(state, fields);
    if (job) take_range(state, job.value());
    return job;
}

platform::Result<ReadJob> read_dialog_prepare_save(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                                   const void* owner) {
    // The range is settled first: a refused one neither asks for a file nor empties one.
    platform::Result<ReadJob> job = read_job_from_fields(state, fields);
    if (!job) return job;
    if (!chooser.chooser_save(owner, state.dump_file_name, "Dumping card content in a file")) {
        return platform::Failure{kNoFileChosen, {}};
    }
    job->dump.reset(open_file(state.dump_file_name.text, "wb"));
    if (!job->dump) return platform::Failure{"cannot create the dump file " + state.dump_file_name.text, {}};
    take_range(state, job.value());
    return job;
}

void read_dialog_finish(ReadDialogState& state, DialogFields& fields, const ReadOutcome& outcome) {
    state.address = outcome.next_address;
    show_unsigned(fields, ReadControl::Address, state.address);
}

namespace {

platform::Status run_read(platform::Result<ReadJob> job, ReadDialogState& state, DialogFields& fields, ReaderLink& link,
                          LineStore& log) {
    if (!job) return job.failure();
    const ReadOutcome outcome = read_memory(link, log, job->address, job->size, job->text_format, job->dump.get());
    job->dump.reset();
    read_dialog_finish(state, fields, outcome);
    return platform::success();
}

}  // namespace

platform::Status read_dialog_read(ReadDialogState& state, DialogFields& fields, ReaderLink& link, LineStore& log) {
    return run_read(read_dialog_prepare(state, fields), state, fields, link, log);
}

platform::Status read_dialog_read_and_save(ReadDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                           const void* owner, ReaderLink& link, LineStore& log) {
    return run_read(read_dialog_prepare_save(state, fields, chooser, owner), state, fields, link, log);
}

}  // namespace workbench
