// The quorvik program itself on 127.0.0.1:2020: it connects at start, runs the start-up
// script of its working directory, and takes SIGUSR1 as the request to drop and rebuild
// the card link (which runs the start-up script again), without dying of it. Arguments,
// the toolkit's own options included, change nothing; --help and --version print their text
// and end, without a display and without a card link.

#include "ui_test_support.h"

#include "tests/support/fake_card.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using testsupport::hex;

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void sigusr1_makes_the_program_reconnect() {
        QTemporaryDir dir;
        uitest::write_file(dir.filePath("simuscript.txt").toStdString(), "00 B0 00 00 02\n");
        testsupport::FakeCard card(2020);
        QVERIFY(card.start());
        card.set_responder(testsupport::memory_card_reply);

        QProcess program;
        start(program, dir, {});

        QVERIFY(card.wait_commands(1, std::chrono::seconds(15)));
        QCOMPARE(card.accepted_count(), std::size_t{1});

        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGUSR1), 0);
        // Ready -> Dropping -> Closing -> Idle -> reconnect, one tick each.
        QVERIFY(card.wait_accepted(2, std::chrono::seconds(15)));
        QVERIFY(card.wait_commands(2, std::chrono::seconds(15)));
        QCOMPARE(card.commands(), (std::vector<testsupport::Bytes>{hex("00 B0 00 00 02"), hex("00 B0 00 00 02")}));
        QCOMPARE(program.state(), QProcess::Running);

        program.kill();
        QVERIFY(program.waitForFinished(10000));
    }

    void arguments_have_no_effect() {
        QTemporaryDir dir;
        uitest::write_file(dir.filePath("simuscript.txt").toStdString(), "00 B0 00 00 02\n");
        testsupport::FakeCard card(2020);
        QVERIFY(card.start());
        card.set_responder(testsupport::memory_card_reply);

        QProcess program;
        // Taken by the toolkit, the first would end the program at once.
        start(program, dir, {"-platform", "no_such_platform", "-reverse", "pdu.txt"});
        QVERIFY2(card.wait_commands(1, std::chrono::seconds(15)), qPrintable(program.readAll()));
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        QVERIFY(program.waitForFinished(10000));
    }

    void help_and_version_print_and_end_without_a_display() {
        testsupport::FakeCard card(2020);
        QVERIFY(card.start());
        struct Case {
            const char* argument;
            const char* begins;
        };
        for (const Case c : {Case{"--help", "Usage: quorvik\n"}, Case{"--version", "quorvik "}}) {
            QTemporaryDir dir;
            QProcess program;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
            program.setProcessEnvironment(environment);
            program.setWorkingDirectory(dir.path());
            program.start(QUORVIK_PATH, {"-platform", "xcb", c.argument});
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            const QByteArray out = program.readAllStandardOutput();
            QVERIFY2(out.startsWith(c.begins), out.constData());
            QVERIFY(out.endsWith('\n'));
            QCOMPARE(program.readAllStandardError(), QByteArray());
            QVERIFY(QDir(dir.path()).isEmpty());
        }
        QCOMPARE(card.accepted_count(), std::size_t{0});
    }

private:
    static void start(QProcess& program, const QTemporaryDir& dir, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir.path());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QUORVIK_PATH, arguments);
        QVERIFY(program.waitForStarted(10000));
    }
};

QTEST_MAIN(ProgramTest)
#include "ui_program_test.moc"
