#pragma once
// What cardemu writes beside its card: a recording (--record) and a capture for Wireshark
// (--capture), fed from the server's exchange events on whatever path the card is on (the
// emulated card, the relay, a replay). Each connection is a power-up: its ATR goes out before
// its first exchange. Both files get their records in one order.
//
// Each exchange is written (and flushed) as soon as its reply is out, by the connection's
// thread itself or, while exchanges come faster than one per kFastGap, by a writer thread of
// the taps' own that looks for the next one before it sleeps. On a fast link one system call
// more per exchange would cost the round trip more than a twentieth (the raw link's is
// 17 us), and waking a sleeping writer for each costs more still; on a slower link (through
// pcscd) the write is a small share and a spinning writer would take a core its other threads
// need.

#include "capture/capture_file.h"
#include "emulator/bytes.h"
#include "emulator/options.h"
#include "emulator/recording.h"
#include "emulator/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cardemu {

class ExchangeTaps {
public:
    // Exchanges this close together keep the writer thread awake.
    static constexpr std::chrono::microseconds kFastGap{50};

    // The ATR the card gives at this moment (the relay's changes with each card inserted).
    using AtrSource = std::function<Bytes()>;
    // Told once when a file cannot be written any more.
    using Warn = std::function<void(const std::string&)>;

    // Opens the files asked for (an empty path: none); the failure names the one that failed.
    static platform::Result<std::unique_ptr<ExchangeTaps>> open(const std::string& recording_path,
                                                                const std::string& capture_path,
                                                                const std::string& source, Warn warn);

    void set_atr_source(AtrSource atr);
    // Wraps options.on_reply_sent so that every exchange is also written here, once its
    // reply is out (the taps must outlive the server). Exchanges of connections running at
    // once are written in the order their replies left, near enough.
    void attach(ServerOptions& options);

    // Hands one exchange to the writer (and the ATR first, at a connection's first exchange).
    void record(const ApduEvent& event);

    // Writes whatever is still handed over, then stops the writer; the destructor does it too.
    void close();
    ~ExchangeTaps();
    ExchangeTaps(const ExchangeTaps&) = delete;
    ExchangeTaps& operator=(const ExchangeTaps&) = delete;

private:
    struct Record {
        WallClock::time_point when;
        unsigned connection = 0;
        Bytes atr;  // not empty: a power-up before the exchange
        Bytes command;
        Bytes reply;
    };

    ExchangeTaps(std::unique_ptr<RecordingFile> recording, std::unique_ptr<capture::CaptureFile> capture, Warn warn);
    void write_records();
    void write(const Record& record);
    void told(const platform::Status& status);

    std::unique_ptr<RecordingFile> recording_;
    std::unique_ptr<capture::CaptureFile> capture_;
    Warn warn_;
    std::mutex mutex_;  // guards what follows
    AtrSource atr_;
    std::set<unsigned> powered_;  // connections whose ATR is handed over
    std::vector<Record> handed_;
    bool writer_sleeps_ = true;  // no writer is writing: everything handed over is written
    std::chrono::steady_clock::time_point last_handed_{};
    bool closing_ = false;
    std::condition_variable wake_;
    std::atomic<std::size_t> handed_count_{0};  // for the writer's look without the lock
    std::thread writer_;
};

// The taps cardemu's options ask for (--record, --capture), naming the card on the path the
// options choose; nullptr when they ask for none.
platform::Result<std::unique_ptr<ExchangeTaps>> open_exchange_taps(const Options& options, ExchangeTaps::Warn warn);

}  // namespace cardemu
