#include "ui_test_support.h"

#include "workbench/ui/control_names.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTextBlock>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <memory>

namespace uitest {

namespace {

template <typename Window>
void drive_next(std::function<void(Window&)> drive) {
    auto* poll = new QTimer(qApp);
    auto action = std::make_shared<std::function<void(Window&)>>(std::move(drive));
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (window == nullptr || !window->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        (*action)(*window);
    });
    poll->start(10);
}

}  // namespace

void drive_next_file_dialog(std::function<void(QFileDialog&)> drive) { drive_next<QFileDialog>(std::move(drive)); }

void drive_next_message_box(std::function<void(QMessageBox&)> drive) { drive_next<QMessageBox>(std::move(drive)); }

void drive_next_progress_dialog(std::function<void(QProgressDialog&)> drive) {
    drive_next<QProgressDialog>(std::move(drive));
}

void choose_in(QFileDialog& dialog, const QString& path) {
    // Typed into the name field: selectFile() leaves that field alone once it has focus.
    if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) {
        name->setText(path);
    } else {
        dialog.selectFile(path);
    }
    QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
}

QString text_of(QWidget* dialog, workbench::ControlId field) {
    return dialog->findChild<QLineEdit*>(workbench::ui::edit_name(field))->text();
}

void set_text(QWidget* dialog, workbench::ControlId field, const QString& text) {
    dialog->findChild<QLineEdit*>(workbench::ui::edit_name(field))->setText(text);
}

void click(QWidget* dialog, workbench::ControlId control) {
    auto* button = dialog->findChild<QAbstractButton*>(workbench::ui::button_name(control));
    if (button == nullptr) button = dialog->findChild<QAbstractButton*>(workbench::ui::check_name(control));
    QVERIFY2(button != nullptr, qPrintable(workbench::ui::button_name(control)));
    QTest::mouseClick(button, Qt::LeftButton);
}

bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QString raw_text(const QPlainTextEdit* view) {
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) lines << block.text();
    return lines.join('\n');
}

std::string read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

void put(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

}  // namespace

std::string make_bmp(int width, int height, int bit_count) {
    const int row_bits = width * bit_count;
    const int row_bytes = ((row_bits + 31) / 32) * 4;
    const int table = bit_count <= 8 ? (1 << bit_count) * 4 : 0;
    const int pixels = row_bytes * height;
    std::string dib;
    put(dib, 40, 4);
    put(dib, static_cast<std::uint32_t>(width), 4);
    put(dib, static_cast<std::uint32_t>(height), 4);
    put(dib, 1, 2);
    put(dib, static_cast<std::uint32_t>(bit_count), 2);
    put(dib, 0, 4);  // no compression
    put(dib, static_cast<std::uint32_t>(pixels), 4);
    put(dib, 2835, 4);
    put(dib, 2835, 4);
    put(dib, 0, 4);
    put(dib, 0, 4);
    for (int entry = 0; entry < table / 4; ++entry) put(dib, entry == 0 ? 0x00203080u : 0x00F0E0D0u, 4);
    for (int y = 0; y < height; ++y) {
        for (int b = 0; b < row_bytes; ++b) dib.push_back(static_cast<char>((y * 7 + b * 3) & 0xFF));
    }
    std::string file = "BM";
    put(file, static_cast<std::uint32_t>(14 + dib.size()), 4);
    put(file, 0, 4);
    put(file, static_cast<std::uint32_t>(14 + 40 + table), 4);
    return file + dib;
}

}  // namespace uitest
