// Screenshot aid, not a test: builds the workbench against an in-process fake card,
// drives it to five scenes and saves each as a PNG in the given folder.
//   workbench_screenshots OUTPUT_DIR
// The scenes: the frame with the console and card reader windows over the logo; the
// Command dialog; a memory dump read with the Read dialog; the progress dialog of a long
// WRITE; a script run with checks, one of which fails.

#include "tests/support/fake_card.h"
#include "tests/workbench/ui/ui_test_support.h"
#include "workbench/core/workbench.h"
#include "workbench/ui/command_dialog.h"
#include "workbench/ui/control_names.h"
#include "workbench/ui/logo_workspace.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/output_window.h"
#include "workbench/ui/read_dialog.h"
#include "workbench/ui/write_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono;
using testsupport::Bytes;
using workbench::ui::button_name;
using workbench::ui::edit_name;

namespace {

using uitest::spin_until;

// Everything runs in one pass from main: the fake card and the temporary files come first, then
// the frame, and then three grabs, each made after the event loop has been pumped so that pending
// painting and log text can land. The scenes are shot in the order 2, 1, 3, and the later ones
// build on the windows and the log the earlier ones left. The exit code is 0 when all three
// pictures are written, 1 when the link or a picture fails, and 2 for a missing argument or a
// failed set-up.
void settle() {
    const auto until = steady_clock::now() + milliseconds(300);
    while (steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A card memory that holds some text, so the dump's character column reads.
Bytes memory_reply(const Bytes& command) {
    static const char image[] =
        "SMART CARD KIT\0\0Applet ZIDUZ v1.2 - issued 2026-12-22\0\0\0\0Hello from the card memory!\0\0\0\0\0"
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10 end of data \xFF\xFF\xFF";
    static const std::string memory(image, sizeof image - 1);
    Bytes reply;
    // Writes take their time, so that a long one shows its progress dialog.
    if (command.size() > 5 && command[1] == 0xD0) std::this_thread::sleep_for(milliseconds(1));
    if (command.size() == 5 && command[1] == 0xB0) {
        const std::size_t address = (std::size_t{command[2]} << 8) | command[3];
        const std::size_t count = command[4] == 0 ? 256 : command[4];
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = address + k;
            reply.push_back(at < memory.size() ? static_cast<std::uint8_t>(memory[at]) : 0xFF);
        }
    }
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
}

QImage make_logo(QSize size) {
    QImage logo(size, QImage::Format_RGB32);
    QPainter painter(&logo);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(18, 52, 86));
    gradient.setColorAt(1, QColor(40, 120, 150));
    // A new QImage holds undefined pixels; the fill covers them all before the text is drawn.
    painter.fillRect(logo.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 60));
    QFont font("DejaVu Sans", 64, QFont::Bold);
    painter.setFont(font);
    // The rectangle loses 30 pixels on the right and 20 at the bottom, which keeps the text off
    // the corner.
    painter.drawText(logo.rect().adjusted(0, 0, -30, -20), Qt::AlignRight | Qt::AlignBottom, "Quorvik");
    return logo;
}

bool save(QWidget* widget, const QString& path) {
    // Grabbing renders the widget and its children, not the screen, so other windows on the
    // desktop cannot get into the picture.
    const bool ok = widget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: workbench_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;

    testsupport::FakeCard card;
    if (!card.start()) return 2;
    card.set_responder(memory_reply);

    const QString logo_path = work.filePath("smartlogo.bmp");
    make_logo({960, 640}).save(logo_path, "BMP");
    const QString startup = work.filePath("simuscript.txt");
    {
        QFile file(startup);
        if (!file.open(QIODevice::WriteOnly)) return 2;
        file.write("// start-up script: select the applet\n00 A4 04 00 05 4A 54 45 53 54\n");
    }

    workbench::ui::FrameOptions options;
    options.workbench.emulator = card.endpoint();
    options.workbench.startup_script = startup.toStdString();
    options.logo_path = logo_path.toStdString();
    workbench::ui::MainWindow frame(options);
    frame.show();
    frame.command(workbench::ui::MenuCommand::CardReader);
    auto& wb = *frame.workbench();
    if (!spin_until([&] { return wb.link->state() == workbench::ReaderLinkState::Ready; }, seconds(10))) return 1;
    spin_until([&] { return wb.log->joined_text().find("End of script") != std::string::npos; }, seconds(5));

    // Scene 2: the Command dialog, over the card reader window, after one send.
    auto* reader = frame.reader_window();
    {
        workbench::ui::CommandDialog dialog(frame.workbench(), reader);
        dialog.show();
        dialog.findChild<QAbstractButton*>(button_name(workbench::CommandControl::Send))->click();
        settle();
        if (!save(&dialog, out.filePath("command-dialog.png"))) return 1;
        dialog.findChild<QAbstractButton*>(button_name(workbench::CommandControl::Cancel))->click();
    }

    // Scene 1: console and card reader windows side by side over the logo.
    frame.command(workbench::ui::MenuCommand::Console);
    const QList<QMdiSubWindow*> children = frame.workspace()->subWindowList(QMdiArea::CreationOrder);
    children[0]->setGeometry(340, 110, 590, 500);  // Pelmira
    children[1]->setGeometry(24, 24, 296, 180);    // Console
    settle();
    if (!save(&frame, out.filePath("frame.png"))) return 1;

    // Scene 3: a memory dump of 128 bytes in the card reader window.
    frame.workspace()->setActiveSubWindow(frame.workspace()->subWindowList().front());
    frame.workspace()->activeSubWindow()->showMaximized();
    {
        workbench::ui::ReadDialog dialog(frame.workbench(), &frame);
        dialog.show();
        dialog.findChild<QLineEdit*>(edit_name(workbench::ReadControl::Size))->setText("128");
        dialog.findChild<QAbstractButton*>(button_name(workbench::ReadControl::Read))->click();
        dialog.findChild<QAbstractButton*>(button_name(workbench::ReadControl::Quit))->click();
    }
    settle();
    if (!save(&frame, out.filePath("memory-dump.png"))) return 1;

    // Scene 4: the progress dialog of a WRITE of the whole card, cancelled once shown.
    {
        const QString image = work.filePath("card.bin");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(QByteArray(65536, 'Z'));
        file.close();
        uitest::ScriptedChooser chooser;
        chooser.answers.push_back(image.toStdString());
        wb.chooser.set_chooser(&chooser);
        workbench::ui::WriteDialog dialog(frame.workbench(), &frame);
        dialog.show();
        bool saved = false;
        uitest::drive_next_progress_dialog([&](QProgressDialog& progress) {
            spin_until([&] { return progress.value() >= 20000; }, seconds(20));
            saved = save(&progress, out.filePath("progress-dialog.png"));
            progress.cancel();
        });
        dialog.findChild<QAbstractButton*>(button_name(workbench::WriteControl::Write))->click();
        wb.chooser.set_chooser(nullptr);
        if (!saved) return 1;
    }

    // Scene 5: a script with checks, one failing, and the summary that ends it.
    {
        const QString script = work.filePath("checks.txt");
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(
            "// select the applet, then read its banner\n"
            "00 A4 04 00 05 4A 54 45 53 54\n/= 90 00\n"
            "00 B0 00 00 0E\n/= * 90 00\n"
            "// the card has no file 3F01\n"
            "00 B0 00 10 04\n/= 6A 82\n"
            "00 B0 00 40 10\n/= XX XX * 90 00\n");
        file.close();
        wb.log->line_store_reset();
        reader->view()->clear();
        std::shared_ptr<workbench::ScriptRun> run = workbench::start_script(wb.script_context(), script.toStdString());
        if (!run || !run->wait_for_end(seconds(10))) return 1;
        spin_until([&] { return reader->view()->toPlainText().contains("Checks:"); }, seconds(5));
        settle();
        if (!save(&frame, out.filePath("script-checks.png"))) return 1;
    }
    return 0;
}
