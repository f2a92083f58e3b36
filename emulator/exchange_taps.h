#pragma once
// What cardemu writes beside its card: a recording (--record) and a capture for Wireshark
// (--capture), fed from the server's exchange events on whatever path the card is on (the
// emulated card, the relay, a replay). Each connection is a power-up: its ATR goes out before
// its first exchange. Both files get their records in one order.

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

namespace cardemu {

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
    // Wraps options.on_apdu so that every exchange is also written here (the taps must
    // outlive the server).
    void attach(ServerOptions& options);

    void record(const ApduEvent& event);

private:
    ExchangeTaps(std::unique_ptr<RecordingFile> recording, std::unique_ptr<capture::CaptureFile> capture, Warn warn)
        : recording_(std::move(recording)), capture_(std::move(capture)), warn_(std::move(warn)) {}
    void told(const platform::Status& status);

    std::unique_ptr<RecordingFile> recording_;
    std::unique_ptr<capture::CaptureFile> capture_;
    Warn warn_;
    std::mutex mutex_;
    AtrSource atr_;
    std::set<unsigned> powered_;  // connections whose ATR is written
};

// The taps cardemu's options ask for (--record, --capture), naming the card on the path the
// options choose; nullptr when they ask for none.
platform::Result<std::unique_ptr<ExchangeTaps>> open_exchange_taps(const Options& options, ExchangeTaps::Warn warn);

}  // namespace cardemu
