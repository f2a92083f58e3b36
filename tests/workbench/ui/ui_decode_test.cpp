// The output windows' "Decode": the selection's bytes shown in a dialog, BER-TLV as a tree.

#include "ui_test_support.h"

#include "workbench/core/line_store.h"
#include "workbench/ui/console_window.h"
#include "workbench/ui/decode_dialog.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace workbench::ui;

// Checks decoding by reading the dialog's tree: one test builds the dialog straight from bytes,
// the other goes from text in a log through a window's selection to the modal dialog. In both, the
// last top-level item is the selection read as a reply, and that item's last child is the status
// word.
class DecodeTest : public QObject {
    Q_OBJECT

private slots:
    void replyDataIsATreeUnderItsReading() {
        // Tag 62 has length 03, so its value is 83 01 01, itself tag 83 with length 01 and value
        // 01. The two bytes left over, 90 00, are the status word.
        const std::vector<std::uint8_t> bytes{0x62, 0x03, 0x83, 0x01, 0x01, 0x90, 0x00};
        DecodeDialog dialog(bytes, nullptr);
        QTreeWidget* tree = dialog.tree();
        QCOMPARE(tree->topLevelItemCount(), 3);
        QTreeWidgetItem* reply = tree->topLevelItem(2);
        QCOMPARE(reply->text(0), QString("Reply"));
        QCOMPARE(reply->childCount(), 2);  // "data" with its tree, then the status word
        QTreeWidgetItem* data = reply->child(0);
        QCOMPARE(data->text(0), QString("data"));
        QCOMPARE(data->child(0)->text(0), QString("62 (file control parameters (FCP)), 3 bytes"));
        QCOMPARE(data->child(0)->child(0)->text(0), QString("83 (file identifier): 01"));
        QCOMPARE(reply->child(1)->text(0), QString("SW  90 00  success"));
    }

    void theSelectionOfAWindowIsWhatIsDecoded() {
        auto log = std::make_shared<workbench::LineStore>();
        ConsoleWindow window(log);  // a new window empties the log
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        log->line_store_append(nullptr, "Received\r\n6A 82 \r\n");
        window.refresh();
        QVERIFY(window.view()->toPlainText().contains("6A 82"));
        window.view()->selectAll();
        // The dialog is modal: it is read and closed from the event loop it runs.
        QString status;
        // Queued before decode_selection, which does not return until the dialog is closed; a
        // timer started after that call would come too late.
        QTimer::singleShot(0, [&status] {
            auto* dialog = qobject_cast<DecodeDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            const int readings = dialog->tree()->topLevelItemCount();
            QTreeWidgetItem* reply = readings > 0 ? dialog->tree()->topLevelItem(readings - 1) : nullptr;
            // An unusable last item gives "no reading", while an empty status means that no
            // DecodeDialog was up.
            status = reply != nullptr && reply->childCount() > 0 ? reply->child(reply->childCount() - 1)->text(0)
                                                                 : QString("no reading");
            dialog->reject();
        });
        window.decode_selection(window.view()->textCursor().selectedText());
        QCOMPARE(status, QString("SW  6A 82  file or application not found"));
    }
};

QTEST_MAIN(DecodeTest)
#include "ui_decode_test.moc"
