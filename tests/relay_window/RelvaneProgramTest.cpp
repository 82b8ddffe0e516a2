// The relvane program: without a display, or with --headless, it runs on the
// offscreen platform, writes every log line to standard output as it happens,
// writes nothing else, and ends cleanly on SIGINT and SIGTERM, as when its
// window is closed. Its command-line answers end it before the relay starts.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "PlatformSockets.h"
#include "RelayCommandLine.h"
#include "RelayWindow.h"
#include "WorkingDirectory.h"

using relvane::RelayCommandLineUsage;
using relvane::RelayWindow;
using relvane::testing::TemporaryWorkingDirectory;

class RelvaneProgramTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void HeadlessProgramLogsToStandardOutputAndEndsOnSignal_data();
    void HeadlessProgramLogsToStandardOutputAndEndsOnSignal();
    void HeadlessOptionRunsHeadlessWhereADisplayIsSet();
    void StartWithoutRuntimeDirectoryWritesNothingElseAndMakesNone();
    void CommandLineIsAnsweredWithoutStartingTheRelay_data();
    void CommandLineIsAnsweredWithoutStartingTheRelay();
    void LookupThatNeverAnswersFailsInTimeAndDoesNotHoldUpTheEnd();

private:
    // The environment without a display, unless the test sets one.
    static QProcessEnvironment WithoutDisplay();
    void Start(QProcess& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Waits for the banner and the IPv4 listener's line; returns what came.
    static QByteArray WaitForStartLines(QProcess& program);
    // Ends the program with the signal; checks that it ended with status 0.
    static void EndBySignal(QProcess& program, int signalNumber);

    std::unique_ptr<TemporaryWorkingDirectory> Directory;
};

void RelvaneProgramTest::init() {
    Directory = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(Directory->IsValid());
    // The advertised address is set, so that a host name that looks up to
    // loopback adds no line about the address chosen instead.
    QVERIFY(Directory->WriteFile("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nAdvertisedAddress=127.0.0.1\n"));
}

void RelvaneProgramTest::cleanup() { Directory.reset(); }

QProcessEnvironment RelvaneProgramTest::WithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program must choose the offscreen platform by itself.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

void RelvaneProgramTest::Start(QProcess& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(Directory->Path());
    program.start(RELVANE_PROGRAM, arguments);
    QVERIFY(program.waitForStarted(10000));
}

QByteArray RelvaneProgramTest::WaitForStartLines(QProcess& program) {
    QByteArray output;
    // Bounded wait on the lines themselves; QTRY_ returns from this helper on failure.
    [&] { QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput()).count('\n') >= 2, 10000); }();
    return output;
}

void RelvaneProgramTest::EndBySignal(QProcess& program, int signalNumber) {
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void RelvaneProgramTest::HeadlessProgramLogsToStandardOutputAndEndsOnSignal_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void RelvaneProgramTest::HeadlessProgramLogsToStandardOutputAndEndsOnSignal() {
    QFETCH(int, signalNumber);
    QProcess program;
    Start(program, {}, WithoutDisplay());
    if (QTest::currentTestFailed()) return;

    // Both lines come while the program runs, before any signal.
    QByteArray output = WaitForStartLines(program);
    const QList<QByteArray> lines = output.split('\n');
    QVERIFY2(lines.size() >= 2, output.constData());
    QCOMPARE(lines[0], QByteArray(RelayWindow::Banner));
    QVERIFY2(lines[1].startsWith("TCP/IP initialized  : "), lines[1].constData());

    EndBySignal(program, signalNumber);
    if (QTest::currentTestFailed()) return;
    output += program.readAllStandardOutput();
    // The banner, the initialized line, who may use remote control and what
    // the event loops wait with; nothing else.
    QCOMPARE(output.count('\n'), 4);
    QVERIFY2(output.split('\n')[2].startsWith("Remote control allowed from "), output.constData());
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

void RelvaneProgramTest::HeadlessOptionRunsHeadlessWhereADisplayIsSet() {
    QProcessEnvironment environment = WithoutDisplay();
    // Any display, reachable or not: with --headless the program must not
    // try it. Only a headless relay writes its log to standard output.
    environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY", QStringLiteral(":65535")));
    QProcess program;
    Start(program, {"--headless"}, environment);
    if (QTest::currentTestFailed()) return;

    const QByteArray output = WaitForStartLines(program);
    QVERIFY2(output.startsWith(QByteArray(RelayWindow::Banner) + "\nTCP/IP initialized  : "), output.constData());
    EndBySignal(program, SIGTERM);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

// Under a service manager there is no session: no XDG_RUNTIME_DIR. The
// relay's journal must hold its own lines only; the headless relay starts no
// Qt, so it needs no runtime directory and makes none.
void RelvaneProgramTest::StartWithoutRuntimeDirectoryWritesNothingElseAndMakesNone() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QProcessEnvironment environment = WithoutDisplay();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", temporary.path());
    QProcess program;
    Start(program, {}, environment);
    if (QTest::currentTestFailed()) return;

    WaitForStartLines(program);
    if (QTest::currentTestFailed()) return;
    const QDir folder(temporary.path());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    EndBySignal(program, SIGTERM);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void RelvaneProgramTest::CommandLineIsAnsweredWithoutStartingTheRelay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    const QByteArray usage = QByteArray::fromStdString(RelayCommandLineUsage());
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("relvane " RELVANE_VERSION "\n")
                               << QByteArray();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray()
                                    << "relvane: unknown option \"--bogus\"\n" + usage;
    QTest::newRow("two options") << QStringList{"--headless", "--help"} << 2 << QByteArray()
                                 << "relvane: one option at a time\n" + usage;
}

void RelvaneProgramTest::CommandLineIsAnsweredWithoutStartingTheRelay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QProcess program;
    Start(program, arguments, WithoutDisplay());
    if (QTest::currentTestFailed()) return;
    // A relay that started instead would run until the limit.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QCOMPARE(program.readAllStandardOutput(), output);
    QCOMPARE(program.readAllStandardError(), errors);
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
