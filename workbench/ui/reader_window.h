#pragma once

#include "output_window.h"

#include <QTimer>

#include <memory>

namespace workbench {
class Workbench;
}

namespace workbench::ui {

// The card reader window "Pelmira": owns the card link while it exists (a one-second
// timer drives the link's supervisor step), shows the log that reader_print fills, opens
// the Command dialog on "SendApdu", and takes SIGUSR1 as the request to drop the link.
class ReaderWindow : public OutputWindow {
    Q_OBJECT
public:
    explicit ReaderWindow(std::shared_ptr<Workbench> workbench, QWidget* parent = nullptr);
    ~ReaderWindow() override;

    void handle_command(int id) override;

    QTimer& timer() { return timer_; }

private:
    // One supervisor step, unless an exchange on a script thread keeps link_lock beyond a
    // short wait: the window thread never waits for a reply that may never come; the next
    // tick tries again.
    void tick();
    // The outside request to drop the link; taken at the next step when link_lock stays busy.
    void drop_requested();

    std::shared_ptr<Workbench> workbench_;
    QTimer timer_;
    bool drop_pending_ = false;
};

}  // namespace workbench::ui
