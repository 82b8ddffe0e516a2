// The relvane program without a display: it runs on the offscreen platform,
// writes every log line to standard output as it happens, and ends cleanly
// on SIGINT and SIGTERM, as when its window is closed.

#include <QProcess>
#include <QTest>

#include <QElapsedTimer>

#include <csignal>
#include <memory>

#include "PlatformSockets.h"
#include "RelayWindow.h"
#include "WorkingDirectory.h"

using relvane::RelayWindow;
using relvane::testing::TemporaryWorkingDirectory;

class RelvaneProgramTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void HeadlessProgramLogsToStandardOutputAndEndsOnSignal_data();
    void HeadlessProgramLogsToStandardOutputAndEndsOnSignal();
    void LookupThatNeverAnswersFailsInTimeAndDoesNotHoldUpTheEnd();

private:
    std::unique_ptr<TemporaryWorkingDirectory> Directory;
};

void RelvaneProgramTest::init() {
    Directory = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(Directory->IsValid());
}

void RelvaneProgramTest::cleanup() { Directory.reset(); }

void RelvaneProgramTest::HeadlessProgramLogsToStandardOutputAndEndsOnSignal_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void RelvaneProgramTest::HeadlessProgramLogsToStandardOutputAndEndsOnSignal() {
    QFETCH(int, signalNumber);
    QVERIFY(Directory->WriteFile("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\n"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program must choose the offscreen platform by itself.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(Directory->Path());
    program.start(RELVANE_PROGRAM, {});
    QVERIFY(program.waitForStarted(10000));

    // Both lines come while the program runs, before any signal.
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput()).count('\n') >= 2, 10000);
    const QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines[0], QByteArray(RelayWindow::Banner));
    QVERIFY2(lines[1].startsWith("TCP/IP initialized  : "), lines[1].constData());
    QCOMPARE(program.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    output += program.readAllStandardOutput();
    QCOMPARE(output.count('\n'), 2);  // nothing else was logged
}

namespace {

// Reads from the program until its output holds text; the output read so far.
bool WaitForText(QProcess& program, QByteArray& output, const QByteArray& text, bool standardError,
                 int limitMilliseconds = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!output.contains(text)) {
        if (clock.elapsed() > limitMilliseconds || program.state() != QProcess::Running) return false;
        program.waitForReadyRead(100);
        output += standardError ? program.readAllStandardError() : program.readAllStandardOutput();
    }
    return true;
}

bool SendDatagram(uint16_t port) {
    relvane::UdpSocket socket = relvane::UdpSocket::Open(relvane::FamilyIpv4);
    const uint8_t datagram[] = {0x01, 0x02};
    return socket.IsValid() &&
           socket.SendTo(datagram, sizeof datagram, relvane::MakeIpv4Address({127, 0, 0, 1}, port)) == 2;
}

}  // namespace

void RelvaneProgramTest::LookupThatNeverAnswersFailsInTimeAndDoesNotHoldUpTheEnd() {
    QVERIFY(Directory->WriteFile("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nRemoteHost=server.hang.invalid\n"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("LD_PRELOAD", HANGING_RESOLVER);
    // The sanitizers' runtimes want to be loaded first; the preloaded
    // resolver is uninstrumented and harmless to them.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(Directory->Path());
    program.start(RELVANE_PROGRAM, {});
    QVERIFY(program.waitForStarted(10000));

    QByteArray output, errors;
    QVERIFY2(WaitForText(program, output, "\n", false) && WaitForText(program, output, "TCP/IP initialized  : ", false),
             output.constData());
    QVERIFY(WaitForText(program, output, "\n", false));
    const QByteArray listenerLine = output.split('\n')[1];
    const uint16_t port = uint16_t(listenerLine.mid(listenerLine.lastIndexOf(':') + 1).trimmed().toUInt());
    QVERIFY2(port != 0, listenerLine.constData());

    // A lookup that never answers counts as failed after its limit.
    QVERIFY(SendDatagram(port));
    QVERIFY2(WaitForText(program, errors, "hanging resolver: server.hang.invalid", true), errors.constData());
    QVERIFY2(WaitForText(program, output, "Can't resolve Servername", false), output.constData());

    // A signal during the next such lookup ends the program at once.
    errors.clear();
    QVERIFY(SendDatagram(port));
    QVERIFY2(WaitForText(program, errors, "hanging resolver: server.hang.invalid", true), errors.constData());
    QElapsedTimer ending;
    ending.start();
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    const qint64 endedAfter = ending.elapsed();
    qInfo("ended %lld ms after SIGTERM, inside a lookup that never answers", endedAfter);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Well below the lookup's own limit of 5 s: the end abandoned the lookup.
    QVERIFY2(endedAfter < 4000, qPrintable(QString::number(endedAfter)));
}

QTEST_MAIN(RelvaneProgramTest)
#include "RelvaneProgramTest.moc"
