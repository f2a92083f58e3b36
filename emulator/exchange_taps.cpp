/*
 * Copies each exchange the server reports into a recording, a capture or both. The files are
 * reserved by open(), started by begin(), and filled by record(), which attach() hooks into the
 * server's reply event. Connections report from their own threads, so one mutex covers the writes,
 * the set of connections already powered up and the closing flag.
 */
#include "emulator/exchange_taps.h"

namespace emulator {

platform::Result<std::unique_ptr<ExchangeTaps>> ExchangeTaps::open(const std::string& recording_path,
                                                                   const std::string& capture_path,
                                                                   const std::string& source, Warn warn) {
    std::unique_ptr<RecordingFile> recording;
    if (!recording_path.empty()) {
        auto opened = RecordingFile::reserve(recording_path, source);
        if (!opened) return opened.failure();
        recording = std::move(opened.value());
    }
    std::unique_ptr<capture::CaptureFile> capture;
    if (!capture_path.empty()) {
        auto opened = capture::CaptureFile::reserve(capture_path);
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
    // Taking the lock waits for a write in progress, so nothing is written after close() returns.
    std::lock_guard lock(mutex_);
    closing_ = true;
}

void ExchangeTaps::set_atr_source(AtrSource atr) {
    std::lock_guard lock(mutex_);
    atr_ = std::move(atr);
}

void ExchangeTaps::begin() {
    std::lock_guard lock(mutex_);
    if (recording_) told(recording_->begin());
    if (capture_) told(capture_->begin());
}

void ExchangeTaps::attach(ServerOptions& options) {
    const RecordedLink link = options.framing == LinkFraming::Framed ? RecordedLink::Framed : RecordedLink::Raw;
    // The callback set earlier is moved into the new one and still runs, after the exchange is
    // recorded and outside the lock. The lambda holds this, not a share of the taps.
    options.on_reply_sent = [this, link, earlier = std::move(options.on_reply_sent)](const ApduEvent& event) {
        record(event, link);
        if (earlier) earlier(event);
    };
}

void ExchangeTaps::record(const ApduEvent& event, RecordedLink link) {
    const WallClock::time_point when = WallClock::now();  // one time for both files
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (!powered_.contains(event.connection)) {
        // The connection is marked even when no ATR source is set, so a source set later does not
        // put an ATR in the middle of its exchanges.
        powered_.insert(event.connection);
        if (atr_) {
            // The ATR is asked for under mutex_, so the source must not call back into these taps:
            // the mutex is not recursive.
            const Bytes atr = atr_();
            if (recording_) told(recording_->power_up(when, event.connection, atr, link));
            if (capture_) told(capture_->power_up(when, atr));
        }
    }
    if (recording_) told(recording_->exchange(when, event.connection, event.command, event.reply));
    if (capture_) told(capture_->exchange(when, event.command, event.reply));
}

void ExchangeTaps::told(const platform::Status& status) {
    if (!status && warn_) warn_(status.failure().message());
}

platform::Result<std::unique_ptr<ExchangeTaps>> open_exchange_taps(const Options& options, ExchangeTaps::Warn warn) {
    const RecordingOptions& files = options.recording;
    // A null pointer in a successful result means no taps were asked for, which callers have to
    // tell apart from a failure.
    if (files.record_file.empty() && files.capture_file.empty()) return std::unique_ptr<ExchangeTaps>();
    std::string source =
        options.card == kMemoryCard ? "the emulated memory card" : "the emulated card '" + options.card + "'";
    // Later choices overwrite earlier ones: a replay file wins over a PC/SC reader, and the reader
    // over the emulated card.
    if (options.pcsc)
        source = options.pcsc_reader.empty() ? "the card in the first PC/SC reader"
                                             : "the card in the PC/SC reader '" + options.pcsc_reader + "'";
    if (!files.replay_file.empty()) source = "a replay of " + files.replay_file;
    return ExchangeTaps::open(files.record_file, files.capture_file, source, std::move(warn));
}

}  // namespace emulator
