// Both programs started as their desktop entries start them: the settings
// come from the user's settings folder, not from the folder the desktop
// happens to start them in, and the folder is made when missing. Each test
// gives the program a HOME and XDG_CONFIG_HOME of its own, and a current
// folder whose settings must not be read.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include "LoopbackPeer.h"
#include "RemoteControlPacket.h"

using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

// The Exec line's program and arguments; desktop entries quote nothing here.
QStringList ExecArguments(const QString& desktopFile) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5)).split(u' ', Qt::SkipEmptyParts);
    return {};
}

bool WriteFile(const QString& path, const QByteArray& content) {
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Reads standard output until it holds text, the program ends or the limit passes.
bool WaitForOutput(QProcess& program, QByteArray& output, const QByteArray& text, int limitMilliseconds = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!output.contains(text)) {
        if (clock.elapsed() > limitMilliseconds || program.state() != QProcess::Running) return false;
        program.waitForReadyRead(100);
        output += program.readAllStandardOutput();
    }
    return true;
}

}  // namespace

class DesktopEntryStartTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void EntriesStartTheProgramsWithTheUserFolder_data();
    void EntriesStartTheProgramsWithTheUserFolder();
    void RelayReadsTheUserFolder_data();
    void RelayReadsTheUserFolder();
    void RelayMakesAMissingUserFolder();
    void RemoteClientReadsTheUserFolder();

private:
    // No display (the relay runs headless), HOME in the scratch folder and,
    // when configHome is set, XDG_CONFIG_HOME too.
    QProcessEnvironment Environment(const std::optional<QString>& configHome) const;
    void StartRelay(QProcess& program, const QProcessEnvironment& environment);
    static void EndRelay(QProcess& program);

    QTemporaryDir Scratch;
    QString Home;
    QString StartFolder;  // where the desktop starts the program
};

void DesktopEntryStartTest::init() {
    QVERIFY(Scratch.isValid());
    Home = Scratch.filePath("home-" + QString::fromLatin1(QTest::currentTestFunction()) + "-" +
                            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    StartFolder = Home + "-start";
    QVERIFY(QDir().mkpath(Home));
    // Settings a shell's start in this folder would read; the entries must not.
    QVERIFY(WriteFile(StartFolder + "/relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nRemoteAllow=from-start-folder\n"));
    QVERIFY(WriteFile(StartFolder + "/relvanerc.ini", "[Proxy]\nProxyHost=127.0.0.1\nProxyPort=1\n"));
}

QProcessEnvironment DesktopEntryStartTest::Environment(const std::optional<QString>& configHome) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("HOME", Home);
    if (configHome) environment.insert("XDG_CONFIG_HOME", *configHome);
    else environment.remove("XDG_CONFIG_HOME");
    return environment;
}

void DesktopEntryStartTest::StartRelay(QProcess& program, const QProcessEnvironment& environment) {
    const QStringList exec = ExecArguments(DESKTOP_ENTRIES "/relvane.desktop");
    QVERIFY(!exec.isEmpty());
    QCOMPARE(exec.first(), "relvane");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(StartFolder);
    program.start(RELVANE_PROGRAM, exec.mid(1));
    QVERIFY(program.waitForStarted(10000));
}

void DesktopEntryStartTest::EndRelay(QProcess& program) {
    if (program.state() == QProcess::Running) ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
}

void DesktopEntryStartTest::EntriesStartTheProgramsWithTheUserFolder_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("exec");
    QTest::newRow("relvane") << "relvane.desktop" << QStringList{"relvane", "--user-config"};
    QTest::newRow("relvanerc") << "relvanerc.desktop" << QStringList{"relvanerc", "--user-config"};
}

void DesktopEntryStartTest::EntriesStartTheProgramsWithTheUserFolder() {
    QFETCH(QString, entry);
    QFETCH(QStringList, exec);
    QCOMPARE(ExecArguments(DESKTOP_ENTRIES "/" + entry), exec);
}

void DesktopEntryStartTest::RelayReadsTheUserFolder_data() {
    QTest::addColumn<bool>("configHomeSet");
    QTest::addColumn<QString>("folder");  // below the scratch folder's HOME
    QTest::newRow("XDG_CONFIG_HOME") << true << "/config/relvane";
    QTest::newRow("default under HOME") << false << "/.config/relvane";
}

void DesktopEntryStartTest::RelayReadsTheUserFolder() {
    QFETCH(bool, configHomeSet);
    QFETCH(QString, folder);
    const QString settingsFolder = Home + folder;
    QVERIFY(WriteFile(settingsFolder + "/relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nRemoteAllow=from-user-folder\n"));
    QProcess program;
    StartRelay(program, Environment(configHomeSet ? std::optional<QString>(Home + "/config") : std::nullopt));
    if (QTest::currentTestFailed()) return;

    QByteArray output;
    const bool started = WaitForOutput(program, output, "TCP/IP initialized  : ");
    EndRelay(program);
    QVERIFY2(started, output.constData());
    QVERIFY2(output.contains("RemoteAllow ignores from-user-folder : not an IP address or range"), output.constData());
    QVERIFY2(!output.contains("from-start-folder"), output.constData());
    QVERIFY2(output.contains("Settings from " + settingsFolder.toUtf8() + "\n"), output.constData());
}

void DesktopEntryStartTest::RelayMakesAMissingUserFolder() {
    // A first start from the menu: no settings anywhere yet. The relay runs
    // on its defaults (whether it gets port 26000 does not matter here).
    QProcess program;
    StartRelay(program, Environment(std::nullopt));
    if (QTest::currentTestFailed()) return;
    QByteArray output;
    const bool started = WaitForOutput(program, output, "Settings from ");
    EndRelay(program);
    QVERIFY2(started, output.constData());
    QVERIFY(QFileInfo(Home + "/.config/relvane").isDir());
    QVERIFY2(!output.contains("from-start-folder"), output.constData());
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

// The remote client's entry opens its window; the same start with a query
// shows which relay its settings name, without a display.
void DesktopEntryStartTest::RemoteClientReadsTheUserFolder() {
    LoopbackPeer relay;
    QVERIFY(WriteFile(Home + "/config/relvane/relvanerc.ini",
                      "[Proxy]\nProxyHost=127.0.0.1\nProxyPort=" + QByteArray::number(relay.Port()) + "\n"));
    const QStringList exec = ExecArguments(DESKTOP_ENTRIES "/relvanerc.desktop");
    QVERIFY(!exec.isEmpty());
    QCOMPARE(exec.first(), "relvanerc");
    QProcess program;
    program.setProcessEnvironment(Environment(Home + "/config"));
    program.setWorkingDirectory(StartFolder);
    program.start(RELVANERC_PROGRAM, exec.mid(1) << "query");
    QVERIFY(program.waitForStarted(10000));

    // The query reaches the relay of the user folder's settings.
    const std::optional<Received> request = relay.Receive(10s);
    QVERIFY(request);
    const relvane::RemoteControlPacket::Bytes reply = relvane::RemoteControlPacket::Set({10, 0, 0, 7}, 27500).Encode();
    QVERIFY(relay.SendTo(request->From, Datagram(reply.begin(), reply.end())));
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("10.0.0.7 27500\n"));
}

QTEST_MAIN(DesktopEntryStartTest)
#include "DesktopEntryStartTest.moc"
