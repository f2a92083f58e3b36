#pragma once

#include "kit_dialog.h"

#include "workbench/core/card_memory.h"
#include "workbench/core/memory_transfer.h"

#include <memory>

class Ui_WriteForm;

namespace workbench::ui {

// "Write": write a whole file into card memory from an address. The chunks go to the card
// on a thread of their own, with a progress dialog for a long file.
class WriteDialog : public FormDialog<Ui_WriteForm, WriteControl> {
    Q_OBJECT
public:
    WriteDialog(std::shared_ptr<Workbench> workbench, QWidget* parent);
    ~WriteDialog() override;

    // The transfer in progress, or nullptr.
    MemoryTransfer* transfer() const { return transfer_.get(); }

protected:
    void on_control(WriteControl control) override;

private:
    void write();

    std::unique_ptr<MemoryTransfer> transfer_;
};

}  // namespace workbench::ui
