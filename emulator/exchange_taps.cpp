#include "emulator/exchange_taps.h"

#include <chrono>

namespace cardemu {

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
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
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
    Record record{WallClock::now(), event.connection, {}, Bytes(event.command.begin(), event.command.end()),
                  Bytes(event.reply.begin(), event.reply.end())};
    std::unique_lock lock(mutex_);
    if (closing_) return;
    if (powered_.insert(event.connection).second && atr_) record.atr = atr_();
    const auto now = std::chrono::steady_clock::now();
    const bool fast = now - last_handed_ < kFastGap;
    last_handed_ = now;
    // A sleeping writer has written everything before: writing here keeps the order and
    // costs less than its wake-up, unless exchanges come fast enough to keep it awake.
    if (writer_sleeps_ && handed_.empty() && !fast) {
        write(record);
        return;
    }
    handed_.push_back(std::move(record));
    handed_count_.fetch_add(1, std::memory_order_release);
    // Started by the first fast exchange, on a connection's thread: it inherits that thread's
    // blocked stop signals, which a thread started before cardemu blocks them would not (a
    // stop signal delivered to it would end the program before the files are done).
    if (!writer_.joinable()) writer_ = std::thread([this] { write_records(); });
    const bool wake = writer_sleeps_;
    lock.unlock();
    if (wake) wake_.notify_one();
}

void ExchangeTaps::write_records() {
    using namespace std::chrono;
    // Woken for fast exchanges, the writer looks for the next one this long before it sleeps.
    constexpr auto kLongestLook = microseconds(200);
    std::vector<Record> writing;
    std::size_t written = 0;
    for (;;) {
        const auto look_until = steady_clock::now() + kLongestLook;
        while (handed_count_.load(std::memory_order_acquire) == written && steady_clock::now() < look_until)
            std::this_thread::yield();
        {
            std::unique_lock lock(mutex_);
            writer_sleeps_ = true;
            wake_.wait(lock, [&] { return !handed_.empty() || closing_; });
            writer_sleeps_ = false;
            if (handed_.empty()) return;  // closing, and everything is written
            writing.swap(handed_);
        }
        for (const Record& record : writing) write(record);
        written += writing.size();
        writing.clear();
    }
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
    std::string source = options.card == kMemoryCard ? "the emulated memory card" : "the emulated card '" + options.card + "'";
    if (options.pcsc)
        source = options.pcsc_reader.empty() ? "the card in the first PC/SC reader"
                                             : "the card in the PC/SC reader '" + options.pcsc_reader + "'";
    if (!files.replay_file.empty()) source = "a replay of " + files.replay_file;
    return ExchangeTaps::open(files.record_file, files.capture_file, source, std::move(warn));
}

}  // namespace cardemu
