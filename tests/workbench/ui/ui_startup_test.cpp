// The program's start-up on its own endpoint, 127.0.0.1:2020, and its own file names in
// the working directory: the card reader window opens at once and, on its first tick,
// connects, runs "simuscript.txt" and announces the card.

#include "ui_test_support.h"

#include "tests/support/fake_card.h"
#include "workbench/ui/main_window.h"
#include "workbench/ui/output_window.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace workbench::ui;
using testsupport::hex;

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void first_tick_connects_runs_the_startup_script_and_announces_the_card() {
        QTemporaryDir dir;
        QVERIFY(QDir::setCurrent(dir.path()));
        uitest::write_file("simuscript.txt", "00 B0 00 00 04\n");
        testsupport::FakeCard card(2020);
        QVERIFY(card.start());
        card.set_responder(testsupport::memory_card_reply);

        MainWindow frame;
        frame.show();
        frame.command(MenuCommand::CardReader);
        OutputWindow* reader = frame.reader_window();
        QVERIFY(reader != nullptr);
        QCOMPARE(reader->windowTitle(), QString("Pelmira"));
        QVERIFY(reader->view()->toPlainText().isEmpty());  // nothing before the first tick

        QTRY_VERIFY_WITH_TIMEOUT(reader->view()->toPlainText().contains("End of script"), 15000);
        const QString shown = reader->view()->toPlainText();
        const qsizetype connecting = shown.indexOf("Connecting to Localhost:2020...\n");
        const qsizetype connected = shown.indexOf("Connected to localhost:2020\n");
        const qsizetype loading = shown.indexOf("Loading script simuscript.txt ...");
        const qsizetype ready = shown.indexOf("Pelmira:> Card is ready\n");
        QCOMPARE(connecting, 0);
        QVERIFY(connected > connecting);
        QVERIFY(loading > connected);
        QVERIFY(ready > connected);
        // The banner comes from the window thread and may fall between the run's two reports.
        const qsizetype sending = shown.indexOf("Sending\n00 B0 00 00 04 \n");
        QVERIFY(sending > connected);
        QVERIFY(shown.indexOf("Received\n00 01 02 03 90 00 \n", sending) > sending);
        QCOMPARE(card.commands(), (std::vector<testsupport::Bytes>{hex("00 B0 00 00 04")}));
        QVERIFY(card.failures().empty());
    }
};

QTEST_MAIN(StartupTest)
#include "ui_startup_test.moc"
