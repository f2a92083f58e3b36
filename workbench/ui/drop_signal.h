#pragma once
// SIGUSR1 sent to the process is the outside request to drop and rebuild the card link.
// The handler only writes one byte to a self-pipe; the byte is picked up by a socket
// notifier on the window thread, which emits requested() there.

#include <QObject>

class QSocketNotifier;

namespace workbench::ui {

class DropSignal : public QObject {
    Q_OBJECT
public:
    // The process-wide instance, installing the handler on first use (window thread).
    static DropSignal& instance();

    ~DropSignal() override;

signals:
    // One per batch of signals that arrived since the last emission.
    void requested();

private:
    DropSignal();
    void drain();

    int read_fd_ = -1;
    int write_fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace workbench::ui
