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
    // Both never wait for a reply that may never come: the link leaves what it cannot do
    // at once pending for the thread whose exchange holds it.
    void tick();
    void drop_requested();

    std::shared_ptr<Workbench> workbench_;
    QTimer timer_;
};

}  // namespace workbench::ui
