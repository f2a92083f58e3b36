#include "emulator/exchange_taps.h"

namespace emulator {

platform::Result<std::unique_ptr<ExchangeTaps>> ExchangeTaps::open(const std::string& recording_path,
                                                                   const std::string& capture_path,
                                                                   const std::string& source, Warn warn) {
    std::unique_ptr<RecordingFile> recording;
    if (!recording_path.empty()) {
        auto opened = RecordingFile::open(recording_path, source);
        if (!opened) return opened.failure();
        recording = std::move(opened.value());
    }
    std::unique_ptr<capture::CaptureFile> capture;
    if (!capture_path.empty()) {
        auto opened = capture::CaptureFile::open(capture_path);
        if (!opened) return opened.failure();
        capture = std::move(opened.value());
    }
    return std::unique_ptr<ExchangeTaps>(new ExchangeTaps(std::move(recording), std::move(capture), std::move(warn)));
}

ExchangeTaps::ExchangeTaps(std::unique_ptr<RecordingFile> recording, std::unique_ptr<capture::CaptureFile> capture,
                           Warn warn)
    : recording_(std::move(recording)), capture_(std::move(capture)), warn_(std::move(warn)) {}

ExchangeTaps::~ExchangeTaps() { close(); }

void ExchangeTaps::close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
}

void ExchangeTaps::set_atr_source(AtrSource atr) {
    std::lock_guard lock(mutex_);
    atr_ = std::move(atr);
}

void ExchangeTaps::attach(ServerOptions& options) {
    options.on_reply_sent = [this, earlier = std::move(options.on_reply_sent)](const ApduEvent& event) {
        record(event);
        if (earlier) earlier(event);
    };
}

void ExchangeTaps::record(const ApduEvent& event) {
    Record record{WallClock::now(),
                  event.connection,
                  {},
                  Bytes(event.command.begin(), event.command.end()),
                  Bytes(event.reply.begin(), event.reply.end())};
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (powered_.insert(event.connection).second && atr_) record.atr = atr_();
    write(record);
}

void ExchangeTaps::write(const Record& record) {
    if (!record.atr.empty()) {
        if (recording_) told(recording_->power_up(record.when, record.connection, record.atr));
        if (capture_) told(capture_->power_up(record.when, record.atr));
    }
    if (recording_) told(recording_->exchange(record.when, record.connection, record.command, record.reply));
    if (capture_) told(capture_->exchange(record.when, record.command, record.reply));
}

void ExchangeTaps::told(const platform::Status& status) {
    if (!status && warn_) warn_(status.failure().message());
}

platform::Result<std::unique_ptr<ExchangeTaps>> open_exchange_taps(const Options& options, ExchangeTaps::Warn warn) {
    const RecordingOptions& files = options.recording;
    if (files.record_file.empty() && files.capture_file.empty()) return std::unique_ptr<ExchangeTaps>();
    std::string source =
        options.card == kMemoryCard ? "the emulated memory card" : "the emulated card '" + options.card + "'";
    if (options.pcsc)
        source = options.pcsc_reader.empty() ? "the card in the first PC/SC reader"
                                             : "the card in the PC/SC reader '" + options.pcsc_reader + "'";
    if (!files.replay_file.empty()) source = "a replay of " + files.replay_file;
    return ExchangeTaps::open(files.record_file, files.capture_file, source, std::move(warn));
}

}  // namespace emulator
