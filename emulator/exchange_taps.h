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

    // Opens the files asked for (an empty path: none) and changes nothing in them until
    // begin(); the failure names the one that failed. Taps never begun leave no file they
    // made behind them, and an existing one as it was: a cardemu that cannot start after
    // all has recorded nothing.
    static platform::Result<std::unique_ptr<ExchangeTaps>> open(const std::string& recording_path,
                                                                const std::string& capture_path,
                                                                const std::string& source, Warn warn);

    // Once the card is served: empties the files and writes their headers. A failure is
    // told through warn, and that file is then written no more.
    void begin();

    void set_atr_source(AtrSource atr);
    // Wraps options.on_reply_sent so that every exchange is also written here, once its
    // reply is out (the taps must outlive the server), marked with the link options.framing
    // names. Exchanges of connections running at once are written in the order their
    // replies left, near enough.
    void attach(ServerOptions& options);

    // Writes one exchange (and the ATR first, at a connection's first exchange): each file
    // gets it in one write, formatted in a buffer kept for the next one.
    void record(const ApduEvent& event, RecordedLink link = RecordedLink::Raw);

    // Writes nothing more; exchanges after it are dropped. The destructor does it too.
    void close();
    ~ExchangeTaps();
    ExchangeTaps(const ExchangeTaps&) = delete;
    ExchangeTaps& operator=(const ExchangeTaps&) = delete;

private:
    ExchangeTaps(std::unique_ptr<RecordingFile> recording, std::unique_ptr<capture::CaptureFile> capture, Warn warn);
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
