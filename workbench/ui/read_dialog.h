#pragma once

#include "kit_dialog.h"

#include "workbench/core/card_memory.h"
#include "workbench/core/memory_transfer.h"

#include <memory>

class Ui_ReadForm;

namespace workbench::ui {

// "Read": dump a range of card memory into the log, optionally into a file too. The
// chunks are read on a thread of their own, with a progress dialog for a long range.
class ReadDialog : public FormDialog<Ui_ReadForm, ReadControl> {
    Q_OBJECT
public:
    ReadDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~ReadDialog() override;

    // The transfer in progress, or nullptr.
    MemoryTransfer* transfer() const { return transfer_.get(); }

protected:
    void on_control(ReadControl control) override;

private:
    void read(platform::Result<ReadJob> job);

    std::unique_ptr<MemoryTransfer> transfer_;
};

}  // namespace workbench::ui
