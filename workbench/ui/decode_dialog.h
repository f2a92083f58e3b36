#pragma once
// "Decode": the bytes of the output view's selection read every way they make sense
// (workbench::decode_bytes), one top-level item per reading, BER-TLV as a tree.

#include "workbench/core/byte_decoding.h"

#include <QDialog>

#include <vector>

class QTreeWidget;

namespace workbench::ui {

class DecodeDialog : public QDialog {
    Q_OBJECT
public:
    // bytes: what the selection held; the dialog says so when no reading holds.
    DecodeDialog(const std::vector<std::uint8_t>& bytes, QWidget* parent);

    QTreeWidget* tree() const { return tree_; }

private:
    QTreeWidget* tree_;
};

}  // namespace workbench::ui
