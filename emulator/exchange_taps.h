#pragma once
// What cardemu writes beside its card: a recording (--record) and a capture for Wireshark
// (--capture), fed from the server's exchange events on whatever path the card is on (the
// emulated card, the relay, a replay). Each connection is a power-up: its ATR goes out before
// its first exchange. Both files get their records in one order.
//
// Each exchange is written (and flushed) by the connection's own thread as soon as its reply
// is out, before that connection's next command is read: a recorder killed at any moment
// loses at most the exchange in flight. (A writer thread of its own would take the write off
// the next round trip, but whatever it had not written yet would be lost with the process.)

#include "capture/capture_file.h"
#include "emulator/bytes.h"
#include "emulator/options.h"
#include "emulator/recording.h"
#include "emulator/server.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace emulator {

class ExchangeTaps {
public:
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

    // Writes one exchange (and the ATR first, at a connection's first exchange).
    void record(const ApduEvent& event);

    // Writes nothing more; exchanges after it are dropped. The destructor does it too.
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
    void write(const Record& record);
    void told(const platform::Status& status);

    std::unique_ptr<RecordingFile> recording_;
    std::unique_ptr<capture::CaptureFile> capture_;
    Warn warn_;
    std::mutex mutex_;  // guards what follows
    AtrSource atr_;
    std::set<unsigned> powered_;  // connections whose ATR is written
    bool closing_ = false;
};

// The taps cardemu's options ask for (--record, --capture), naming the card on the path the
// options choose; nullptr when they ask for none.
platform::Result<std::unique_ptr<ExchangeTaps>> open_exchange_taps(const Options& options, ExchangeTaps::Warn warn);

}  // namespace emulator
