#include "workbench/ui/decode_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace workbench::ui {
namespace {

constexpr int kWidthInCharacters = 90;
constexpr int kHeightInLines = 24;

QString spaced_hex(const std::vector<std::uint8_t>& bytes) {
    QString text;
    for (std::uint8_t byte : bytes) text += QString("%1 ").arg(byte, 2, 16, QChar('0')).toUpper();
    return text.trimmed();
}

// Each line goes under the last item one level up: depth 0 under the reading itself.
void add_reading(QTreeWidget* tree, const Decoding& reading) {
    auto* top = new QTreeWidgetItem(tree, QStringList(QString::fromStdString(reading.title)));
    std::vector<QTreeWidgetItem*> parents{top};
    for (const DecodedLine& line : reading.lines) {
        parents.resize(std::min(parents.size(), line.depth + 1));
        auto* item = new QTreeWidgetItem(parents.back(), QStringList(QString::fromStdString(line.text)));
        parents.push_back(item);
    }
    top->setExpanded(true);
}

}  // namespace

DecodeDialog::DecodeDialog(const std::vector<std::uint8_t>& bytes, QWidget* parent)
    : QDialog(parent), tree_(new QTreeWidget(this)) {
    setWindowTitle("Decode");
    tree_->setHeaderHidden(true);
    tree_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const std::vector<Decoding> readings = decode_bytes(bytes);
    for (const Decoding& reading : readings) add_reading(tree_, reading);
    tree_->expandAll();

    auto* layout = new QVBoxLayout(this);
    auto* shown = new QLabel(bytes.empty()      ? QString("No bytes in the selection")
                             : readings.empty() ? "No reading holds for " + spaced_hex(bytes)
                                                : spaced_hex(bytes),
                             this);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setWordWrap(true);
    layout->addWidget(shown);
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    const QFontMetrics metrics(tree_->font());
    resize(metrics.averageCharWidth() * kWidthInCharacters, metrics.lineSpacing() * kHeightInLines);
}

}  // namespace workbench::ui
