#pragma once
// The outside request to drop and rebuild the card link, emitted on the window thread.
// Linux (drop_signal_posix.cpp): SIGUSR1 sent to the process; the handler only writes one
// byte to a self-pipe, which a socket notifier picks up on the window thread.
// Windows (drop_signal_win.cpp): the message WM_USER posted to the card reader window,
// taken by a native event filter.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace workbench::ui {

class DropSignal : public QObject {
    Q_OBJECT
public:
    // The process-wide instance, installing the handler on first use (window thread).
    static DropSignal& instance();

    ~DropSignal() override;

    // The window the request is addressed to where the system addresses it to a window
    // (Windows: it gets a native handle of its own). Nothing to do on Linux.
    void take_requests_for(QWidget& window);

signals:
    // One per batch of signals that arrived since the last emission.
    void requested();

private:
    DropSignal();
    void drain();

    QPointer<QWidget> target_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace workbench::ui
