// The relay's main window on the offscreen platform, each test in a
// temporary current directory holding the settings and history files it
// needs. Listening ports are chosen by the system ("LocalPort=0").

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <memory>

#include "FreeUdpPort.h"
#include "ShownWithoutPainting.h"
#include "WorkingDirectory.h"
#include "RelayWindow.h"
#include "PlatformSockets.h"
#include "PortField.h"
#include "WidgetTexts.h"
#include "ipx/NoPlatformIpxNote.h"

using relvane::RelayWindow;
using relvane::testing::TemporaryWorkingDirectory;
using namespace relvane::testing;

namespace {

// No listener at all: nothing else touches the counters or the log.
const QByteArray NoListeners = "[Proxy]\nLocalPort=0\nTCPIP=0\nIPX=0\n";
// Adds Debug=1, so the log panel is shown at start and the window opens at its full design height
// rather than the compact one.
const QByteArray NoListenersWithLog = NoListeners + "Debug=1\n";

// With the log panel hidden, the window is exactly as high as the upper panel alone, so the
// compact height and the upper panel's design height are the same number.
constexpr int CompactHeight = RelayWindow::Panel1DesignHeight;

// The IPX listener's last lines on a host without IPX.
QStringList NoIpxLines() { return {"Setsockopt Error", QString::fromLatin1(relvane::NoPlatformIpxNote)}; }

// Reads the window's own history object rather than the combo box, so a test can check that the
// list the user sees and the kept history agree item for item.
QStringList HistoryItems(const RelayWindow& window) {
    QStringList items;
    for (const std::string& entry : window.History().Items()) items << QString::fromStdString(entry);
    return items;
}

}  // namespace

// Qt Test runs init before and cleanup after every slot below, so each test starts in a fresh
// temporary directory with only the files it writes itself.
class RelayWindowTest : public QObject {
    Q_OBJECT

private slots:
    // A QVERIFY failing here skips the test, so no window is ever built without its temporary
    // directory.
    void init();
    // Each test's window lives in a local unique_ptr and is gone before this runs, so the
    // directory is removed only after the window has closed its files and sockets.
    void cleanup();

    void StartUpTakesSettingsAndHistory_data();
    void StartUpTakesSettingsAndHistory();
    void DebugSettingKeepsTheDesignLayoutAndLogsBannerThenListeners();
    void MegabyteFilesWithLongLinesStillStartAndTextsAreCut();
    void ListenerSettingsChooseTheListeners_data();
    void ListenerSettingsChooseTheListeners();
    void IpxNetPortMakesTheRelayTheIpxHub_data();
    void IpxNetPortMakesTheRelayTheIpxHub();
    void TakenListeningPortIsLoggedAndTheWindowStaysOpen();
    void ControlsCarryTheirDesignTexts();
    void TabOrderRunsFromServerToPortToDebug();

    void DebugSwitchGrowsByDesignHeightAndShrinksByPanelHeight_data();
    void DebugSwitchGrowsByDesignHeightAndShrinksByPanelHeight();
    void DebugSwitchKeepsTheHeightOfAnEnlargedUpperPanel();
    void ResizingChangesOnlyTheLogPanel();

    void LeavingTheServerFieldAddsItsText_data();
    void LeavingTheServerFieldAddsItsText();
    void FocusLeavingTheServerFieldRunsTheExitHandler();
    void TypedServerTextIsNotCompletedFromTheHistory();
    void AddingToAnEmptyListKeepsTheTypedText();

    void PortFieldIsReadWithItsBlanks_data();
    void PortFieldIsReadWithItsBlanks();
    void LogKeepsItsNewestLinesUpToTheLimit();
    void RefreshShowsTheCountersSigned();
    void TimerRefreshesEverySecond();

private:
    // A null array writes no file at all, while an empty but non-null one writes an empty file;
    // the two start-ups differ.
    std::unique_ptr<RelayWindow> MakeWindow(const QByteArray& settings, const QByteArray& history = {});
    std::unique_ptr<TemporaryWorkingDirectory> Directory;
};

void RelayWindowTest::init() {
    Directory = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(Directory->IsValid());
}

void RelayWindowTest::cleanup() { Directory.reset(); }

std::unique_ptr<RelayWindow> RelayWindowTest::MakeWindow(const QByteArray& settings, const QByteArray& history) {
    // Returns null on a failed write, so the caller's QVERIFY(window) reports the broken set-up
    // instead of testing a window built from the wrong files.
    if (!settings.isNull() && !Directory->WriteFile("relvane.ini", settings)) return nullptr;
    if (!history.isNull() && !Directory->WriteFile("relvane.dat", history)) return nullptr;
    return std::make_unique<RelayWindow>();
}

// --- Start-up ----------------------------------------------------------------

void RelayWindowTest::StartUpTakesSettingsAndHistory_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QStringList>("historyItems");
    // True when the log panel is expected hidden: the debug box unchecked and the window at the
    // compact height.
    QTest::addColumn<bool>("compact");

    // Without a settings file both listeners try the default port 26000; the
    // window must not depend on whether they get it.
    QTest::newRow("no files") << QByteArray() << QByteArray() << "" << "26000" << QStringList{} << true;
    // 70000 is 0x11170, and its low 16 bits give 70000 - 65536 = 4464; the field pads its text to
    // five characters, hence the trailing blank.
    QTest::newRow("port 70000 keeps its low 16 bits")
        << NoListeners + "RemotePort=70000\n" << QByteArray() << "" << "4464 " << QStringList{} << true;
    // -1 in 16 bits is 0xFFFF, so the field shows 65535.
    QTest::newRow("port -1 keeps its low 16 bits")
        << NoListeners + "RemotePort=-1\n" << QByteArray() << "" << "65535" << QStringList{} << true;
    // The key is matched without regard to case, and 0x6D60 is 6*4096 + 13*256 + 6*16 = 28000.
    QTest::newRow("hexadecimal port")
        << NoListeners + "remoteport=0x6D60\n" << QByteArray() << "" << "28000" << QStringList{} << true;
    // A blank inside the number makes the whole value unreadable, so the default 26000 is shown,
    // not 27.
    QTest::newRow("unreadable port gives the default")
        << NoListeners + "RemotePort=27 500\n" << QByteArray() << "" << "26000" << QStringList{} << true;
    // CRLF line ends are stripped, the empty middle line is kept as an item, and two texts
    // differing only in case are both kept as loaded.
    QTest::newRow("host and history with an empty line")
        << NoListeners + "RemoteHost=quake.example.net\n" << QByteArray("alpha\r\n\r\nALPHA") << "quake.example.net"
        << "26000" << QStringList{"alpha", "", "ALPHA"} << true;
    QTest::newRow("history without a host leaves the field empty")
        << NoListeners << QByteArray("alpha\nbeta\n") << "" << "26000" << QStringList{"alpha", "beta"} << true;
    // An unreadable value counts as off, not as on.
    QTest::newRow("unreadable debug value keeps the log hidden")
        << NoListeners + "Debug=maybe\n" << QByteArray() << "" << "26000" << QStringList{} << true;
    // The text after the semicolon is a comment and is dropped before "yes" is read.
    QTest::newRow("yes for debug shows the log")
        << NoListeners + "Debug=yes ; a comment\n" << QByteArray() << "" << "26000" << QStringList{} << false;
    // Both the key and its value are read without regard to case.
    QTest::newRow("debug shows the log")
        << NoListeners + "DEBUG=1\n" << QByteArray() << "" << "26000" << QStringList{} << false;
}

void RelayWindowTest::StartUpTakesSettingsAndHistory() {
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, history);
    QFETCH(QString, serverText);
    QFETCH(QString, portText);
    QFETCH(QStringList, historyItems);
    QFETCH(bool, compact);

    const std::unique_ptr<RelayWindow> window = MakeWindow(settings, history);
    QVERIFY(window);
    QCOMPARE(window->ED_Address->currentText(), serverText);
    QCOMPARE(window->PortText(), portText);
    QCOMPARE(ComboItems(*window->ED_Address), historyItems);
    // The combo box and the history object must hold the same items in the same order.
    QCOMPARE(HistoryItems(*window), historyItems);
    QCOMPARE(window->CB_Debug->isChecked(), !compact);
    QCOMPARE(window->Panel2->isHidden(), compact);
    QCOMPARE(window->width(), RelayWindow::ClientDesignWidth);
    // The width is the design width in both cases; only the height depends on whether the log
    // panel is shown.
    QCOMPARE(window->height(), compact ? CompactHeight : RelayWindow::ClientDesignHeight);
    QCOMPARE(window->Panel1->height(), compact ? CompactHeight : RelayWindow::Panel1DesignHeight);
    QCOMPARE(window->Panel1->y(), 0);
}

void RelayWindowTest::MegabyteFilesWithLongLinesStillStartAndTextsAreCut() {
    // Several megabytes each, in lines of up to a megabyte: start-up reads
    // them whole, cuts settings texts to 1023 characters and keeps history
    // lines unchanged.
    const QByteArray longHost(3 * 1024 * 1024, 'h');
    // The host value is 3 MiB on one line, far beyond the 1023 characters that are kept.
    QByteArray settings = NoListeners + "RemoteHost=" + longHost + "\n";
    // Two thousand unused keys of about a kilobyte each make the file several megabytes long
    // without changing any setting that is read.
    for (int i = 0; i < 2000; ++i) settings += "Filler" + QByteArray::number(i) + "=" + QByteArray(1000, 'f') + "\n";
    QByteArray history;
    for (int i = 0; i < 4; ++i) history += QByteArray(1024 * 1024, static_cast<char>('a' + i)) + "\n";
    // 4 long lines plus 20000 short ones give the 20004 items checked below; the CRLF ends must
    // not stay in the texts.
    for (int i = 0; i < 20000; ++i) history += "server" + QByteArray::number(i) + ".example\r\n";

    const std::unique_ptr<RelayWindow> window = MakeWindow(settings, history);
    QVERIFY(window);
    QCOMPARE(window->ED_Address->currentText(), QString(1023, u'h'));
    QCOMPARE(window->ED_Address->count(), 20004);
    // The first history line, a megabyte of 'a', is kept whole: the 1023-character cut applies to
    // settings only.
    QCOMPARE(window->ED_Address->itemText(0).size(), 1024 * 1024);
    QCOMPARE(window->ED_Address->itemText(20003), "server19999.example");
}

void RelayWindowTest::DebugSettingKeepsTheDesignLayoutAndLogsBannerThenListeners() {
    // The advertised address is set, so that a host name that looks up to
    // loopback adds no line about the address chosen instead.
    const std::unique_ptr<RelayWindow> window =
        MakeWindow("[Proxy]\nLocalPort=0\nDebug=1\nAdvertisedAddress=127.0.0.1\n");
    QVERIFY(window);
    // With Debug=1 the window opens at the full design size, the log panel sitting right under the
    // upper panel.
    QCOMPARE(window->size(), QSize(RelayWindow::ClientDesignWidth, RelayWindow::ClientDesignHeight));
    QVERIFY(!window->Panel2->isHidden());
    QCOMPARE(window->Panel2->geometry(),
             QRect(0, RelayWindow::Panel1DesignHeight, RelayWindow::ClientDesignWidth, 136));
    // Switching the log off and on again returns the window to where it started.
    window->CB_Debug->setChecked(false);
    // Unchecking the box removes the log panel's height, leaving only the upper panel.
    QCOMPARE(window->height(), RelayWindow::Panel1DesignHeight);
    window->CB_Debug->setChecked(true);
    QCOMPARE(window->size(), QSize(RelayWindow::ClientDesignWidth, RelayWindow::ClientDesignHeight));
    // Turning the log back on restores the design height of 136, so the round trip ends at the
    // start size.
    QCOMPARE(window->Panel2->height(), 136);

    const QStringList lines = LogLines(*window->Memo1);
    QVERIFY2(lines.size() >= 4, qPrintable(lines.join(u'\n')));
    QCOMPARE(lines[0], QString::fromLatin1(RelayWindow::Banner));
    QVERIFY2(lines[1].startsWith("TCP/IP initialized  : "), qPrintable(lines[1]));
    // The address in the initialized line is followed by the port the system chose for the IPv4
    // listener.
    QVERIFY(lines[1].endsWith(":" + QString::number(window->Ipv4ListenerPort())));
    QVERIFY2(lines[2].startsWith("Remote control allowed from this machine only: 127.0.0.0/8"), qPrintable(lines[2]));
    // This host may or may not offer IPX sockets; without, a line says what that means.
    const QStringList ipx = lines.mid(3);
    // Either the two no-IPX lines or a single IPX initialized line follow; nothing else may
    // appear.
    QVERIFY2(ipx == NoIpxLines() || (ipx.size() == 1 && ipx[0].startsWith("IPX initialized  : ")),
             qPrintable(ipx.join(u'\n')));
}

void RelayWindowTest::ListenerSettingsChooseTheListeners_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipx");

    // With the advertised address set, the IPv4 listener logs one line on every host.
    const QByteArray base = "[Proxy]\nLocalPort=0\nDebug=1\nAdvertisedAddress=127.0.0.1\n";
    // Each listener is switched by its own key; a value of 0 turns it off.
    QTest::newRow("neither") << base + "TCPIP=0\nIPX=0\n" << false << false;
    QTest::newRow("yes and no") << base + "TCPIP=yes\nIPX=no\n" << true << false;
    // Off and on are read without regard to case, like yes and no.
    QTest::newRow("off and on, in capitals") << base + "TCPIP=OFF\nIPX=On\n" << false << true;
    // Leaving both keys out starts both listeners.
    QTest::newRow("both by default") << base << true << true;
}

void RelayWindowTest::ListenerSettingsChooseTheListeners() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipx);

    const std::unique_ptr<RelayWindow> window = MakeWindow(settings);
    QVERIFY(window);
    QCOMPARE(window->Ipv4ListenerPort() != 0, ipv4);
    const QStringList lines = LogLines(*window->Memo1);
    // The IPv4 listener's set-up says who may use remote control; IPX's
    // failure is followed by what it means.
    const bool ipxStarted = ipx && lines.last().startsWith("IPX initialized  : ");
    // The count is the banner, two lines for IPv4, and for IPX one line when it started or two
    // when it failed; for example, both listeners on a host without IPX give 1 + 2 + 2 = 5.
    QCOMPARE(lines.size(), 1 + 2 * int(ipv4) + (ipxStarted ? 1 : 2 * int(ipx)));
    QCOMPARE(lines[0], QString::fromLatin1(RelayWindow::Banner));
    if (ipv4) QVERIFY(lines[1].startsWith("TCP/IP initialized  : "));
    if (ipv4) QVERIFY(lines[2].startsWith("Remote control allowed from "));
    // A failed IPX start ends the log with the Setsockopt line and the note on what it means.
    if (ipx && !ipxStarted) QCOMPARE(lines.mid(lines.size() - 2), NoIpxLines());
}

// Unlike the headless relay, which ends when it serves nothing, the window
// reports the taken port in its log and stays open: the user sees why and
// may close it.
void RelayWindowTest::TakenListeningPortIsLoggedAndTheWindowStaysOpen() {
    // Binding to port 0 lets the system pick a port, which this socket then holds for the rest of
    // the test.
    relvane::UdpSocket holder = relvane::UdpSocket::Open(relvane::FamilyIpv4);
    QVERIFY(holder.Bind(relvane::MakeIpv4Address({0, 0, 0, 0}, 0)));
    const QByteArray port = QByteArray::number(holder.LocalAddress()->Port());
    // The window is told to listen on the held port, so its IPv4 bind must fail.
    std::unique_ptr<RelayWindow> window = MakeWindow("[Proxy]\nLocalPort=" + port + "\nIPX=0\nDebug=1\n");
    QVERIFY(window);
    // The program ends at start only when the engine cannot start.
    QVERIFY(window->EngineStarted());
    // A port of 0 here means no IPv4 listener is running.
    QCOMPARE(window->Ipv4ListenerPort(), uint16_t(0));
    // After the banner, the failed bind is the only line; no initialized or remote-control line
    // follows.
    QCOMPARE(LogLines(*window->Memo1).mid(1), QStringList{"Can\"t bind socket"});
    // The window can still be shown after the failure.
    QVERIFY(ShowWithoutPainting(*window));
}

void RelayWindowTest::IpxNetPortMakesTheRelayTheIpxHub_data() {
    QTest::addColumn<QByteArray>("settings");  // PORT stands for a free UDP port
    QTest::addColumn<bool>("portTaken");       // another socket holds PORT
    // A trailing asterisk makes the line a prefix match, for error codes and socket numbers that
    // differ from run to run.
    QTest::addColumn<QStringList>("lines");    // after the banner; a trailing * matches any end

    const QByteArray base = "[Proxy]\nLocalPort=0\nTCPIP=0\nDebug=1\n";
    // The hub makes the relay IPX network 00000000 and node 000000000001; the socket number after
    // the last colon is left open by the asterisk.
    QTest::newRow("hub") << base + "IPXNetPort=PORT\n" << false
                         << QStringList{"IPXNET hub on UDP port PORT", "IPX initialized  : 00000000:000000000001:*"};
    // With a fixed LocalPort of 26000, that number is also the IPX socket number; the key is
    // matched without regard to case.
    QTest::newRow("listening port is the listener's socket number")
        << QByteArray("[Proxy]\nLocalPort=26000\nTCPIP=0\nDebug=1\nipxnetport=PORT\n") << false
        << QStringList{"IPXNET hub on UDP port PORT", "IPX initialized  : 00000000:000000000001:26000"};
    // When the hub cannot bind its port, the error is logged and IPX then fails as it does on a
    // host without IPX.
    QTest::newRow("port taken") << base + "IPXNetPort=PORT\n" << true
                                << QStringList{"IPXNET can't open UDP port PORT WSAError : *"} + NoIpxLines();
    // With IPX off there is no hub even with a port set, and with TCPIP off too, nothing follows
    // the banner.
    QTest::newRow("no IPX, no hub") << base + "IPXNetPort=PORT\nIPX=0\n" << false << QStringList{};
    // Port 0 asks for no hub, so only the IPX listener's own start is logged, here expected to
    // fail.
    QTest::newRow("0 is no hub") << base + "IPXNetPort=0\n" << false << NoIpxLines();
}

void RelayWindowTest::IpxNetPortMakesTheRelayTheIpxHub() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, portTaken);
    QFETCH(QStringList, lines);

    // A free port is one the system never hands to a socket bound to port 0,
    // so no other socket takes it before the hub binds it.
    const uint16_t hubPort = relvane::testing::FreeUdpPort();
    QVERIFY(hubPort != 0);
    // Stays unopened unless the port is to be taken; when taken, it holds the port until the test
    // ends.
    relvane::UdpSocket holder;
    if (portTaken) {
        holder = relvane::UdpSocket::Open(relvane::FamilyIpv4);
        QVERIFY(holder.Bind(relvane::MakeIpv4Address({0, 0, 0, 0}, hubPort)));
    }
    const QString port = QString::number(hubPort);
    // Writes the chosen port into the settings before the window reads them.
    settings.replace("PORT", port.toLatin1());

    std::unique_ptr<RelayWindow> window = MakeWindow(settings);
    QVERIFY(window);
    // Drops the banner, so the expected lines start with the first line after it.
    const QStringList logged = LogLines(*window->Memo1).mid(1);
    QCOMPARE(logged.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QString expected = lines[i];
        expected.replace("PORT", port);
        // chopped(1) drops the asterisk, so the rest is compared as a prefix.
        if (expected.endsWith('*')) QVERIFY2(logged[i].startsWith(expected.chopped(1)), qPrintable(logged[i]));
        else QCOMPARE(logged[i], expected);
    }
    // The hub's port is the hub's while the relay runs, and free after.
    if (portTaken) return;
    relvane::UdpSocket probe = relvane::UdpSocket::Open(relvane::FamilyIpv4);
    const bool hub = !lines.isEmpty() && lines[0].startsWith("IPXNET hub");
    // The probe's bind may succeed only when no hub is holding the port.
    QCOMPARE(probe.Bind(relvane::MakeIpv4Address({0, 0, 0, 0}, port.toUShort())), !hub);
    // The probe is closed at once so that it cannot be what keeps the port busy in the check after
    // the window is gone.
    probe.Close();
    // Destroying the window stops the relay; its hub must then let go of the port, which the next
    // bind shows.
    window.reset();
    relvane::UdpSocket after = relvane::UdpSocket::Open(relvane::FamilyIpv4);
    QVERIFY(after.Bind(relvane::MakeIpv4Address({0, 0, 0, 0}, port.toUShort())));
}

void RelayWindowTest::ControlsCarryTheirDesignTexts() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListenersWithLog);
    QVERIFY(window);
    QCOMPARE(window->objectName(), "Frm_Relvane");
    QCOMPARE(window->windowTitle(), "Relvane");
    QCOMPARE(window->Label2->text(), "Quake Server");
    QCOMPARE(window->Label1->text(), "Remote Port");
    QCOMPARE(window->Label3->text(), "Connections");
    QCOMPARE(window->CB_Debug->text(), "Debug");
    // Right-to-left layout puts the caption to the left of the box.
    QCOMPARE(window->CB_Debug->layoutDirection(), Qt::RightToLeft);  // caption left of the box
    QCOMPARE(window->Lbl_Connections->text(), "0");
    QCOMPARE(window->StatusPanels[0]->text(), "Packets from Server : 0");
    // Both status texts start at zero, before any refresh.
    QCOMPARE(window->StatusPanels[0]->width(), 185);
    QCOMPARE(window->StatusPanels[1]->text(), "Packets from Client : 0");
    QVERIFY(window->ED_Address->isEditable());
    QCOMPARE(window->ED_Address->width(), 169);
    QCOMPARE(window->ED_RemotePort->width(), 69);
    QCOMPARE(window->Bevel1->size(), QSize(69, 21));
    QVERIFY(window->Memo1->isReadOnly());
    QCOMPARE(window->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window->Panel4->height(), 5);
    QCOMPARE(window->Panel3->height(), 29);
    QCOMPARE(window->font().family(), "Arial");
    QCOMPARE(window->font().pixelSize(), 13);
}

void RelayWindowTest::TabOrderRunsFromServerToPortToDebug() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    // Keyboard focus only goes to an active window, so a plain show would leave no widget focused.
    QVERIFY(ShowActiveWithoutPainting(*window));
    QTRY_VERIFY(window->ED_Address->hasFocus());  // first in the tab order
    // The key goes to whichever widget holds focus, which may be the combo box's inner line edit
    // rather than the combo box itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(window->ED_RemotePort->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(window->CB_Debug->hasFocus());
}

// --- Debug switch --------------------------------------------------------------

void RelayWindowTest::DebugSwitchGrowsByDesignHeightAndShrinksByPanelHeight_data() {
    QTest::addColumn<int>("logPanelHeight");
    QTest::addColumn<int>("finalChange");

    // Showing the log grows the window by the design height of 136, and hiding it shrinks it by
    // the panel's current height, so the final change is 136 minus the starting height.
    QTest::newRow("log panel at 136 comes back to the same height") << 136 << 0;
    // 136 - 236 = -100.
    QTest::newRow("log panel enlarged to 236 ends 100 lower") << 236 << -100;
    // 136 - 50 = 86.
    QTest::newRow("log panel shrunk to 50 ends 86 higher") << 50 << 86;
}

void RelayWindowTest::DebugSwitchGrowsByDesignHeightAndShrinksByPanelHeight() {
    QFETCH(int, logPanelHeight);
    QFETCH(int, finalChange);

    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListenersWithLog);
    QVERIFY(window);
    QVERIFY(ShowWithoutPainting(*window));
    // The upper panel keeps its design height on resize, so this window height leaves exactly
    // logPanelHeight for the log panel.
    const int former = RelayWindow::Panel1DesignHeight + logPanelHeight;
    window->resize(RelayWindow::ClientDesignWidth, former);
    // The resize may reach the panels through events, so the height is waited for rather than read
    // at once.
    QTRY_COMPARE(window->Panel2->height(), logPanelHeight);

    window->CB_Debug->click();
    QVERIFY(window->Panel2->isHidden());
    // Hiding subtracts the log panel's current height, bringing every starting case back to the
    // upper panel's height.
    QTRY_COMPARE(window->height(), RelayWindow::Panel1DesignHeight);
    QCOMPARE(window->Panel1->geometry(), window->rect());  // the upper panel fills the window

    window->CB_Debug->click();
    QVERIFY(!window->Panel2->isHidden());
    QTRY_COMPARE(window->height(), former + finalChange);
    QCOMPARE(window->Panel1->height(), RelayWindow::Panel1DesignHeight);
    // Shown again, the log panel has its design height whatever height it had before it was
    // hidden.
    QCOMPARE(window->Panel2->geometry(), QRect(0, RelayWindow::Panel1DesignHeight, RelayWindow::ClientDesignWidth,
                                               RelayWindow::LogPanelDesignHeight));
}

void RelayWindowTest::DebugSwitchKeepsTheHeightOfAnEnlargedUpperPanel() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    QVERIFY(ShowWithoutPainting(*window));
    // With the log hidden the upper panel fills the window, so this resize makes it 150 high.
    window->resize(RelayWindow::ClientDesignWidth, 150);
    QTRY_COMPARE(window->Panel1->height(), 150);

    window->CB_Debug->click();
    // Showing the log adds the design height below the enlarged upper panel and does not shrink
    // that panel back.
    QTRY_COMPARE(window->height(), 150 + RelayWindow::LogPanelDesignHeight);
    QCOMPARE(window->Panel1->height(), 150);
    QCOMPARE(window->Panel2->geometry().top(), 150);
    QCOMPARE(window->Panel2->height(), RelayWindow::LogPanelDesignHeight);
}

void RelayWindowTest::ResizingChangesOnlyTheLogPanel() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListenersWithLog);
    QVERIFY(window);
    QVERIFY(ShowWithoutPainting(*window));
    window->resize(500, 400);
    // A resize gives all of the extra height to the log panel; the upper panel keeps its design
    // height and only takes the new width.
    QTRY_COMPARE(window->Panel2->height(), 400 - RelayWindow::Panel1DesignHeight);
    QCOMPARE(window->Panel1->geometry(), QRect(0, 0, 500, RelayWindow::Panel1DesignHeight));
    QCOMPARE(window->Panel2->width(), 500);
}

// --- History -------------------------------------------------------------------

void RelayWindowTest::LeavingTheServerFieldAddsItsText_data() {
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QByteArray mixed = "quake.example.net\n\nQUAKE.EXAMPLE.NET\n";
    const QStringList mixedItems{"quake.example.net", "", "QUAKE.EXAMPLE.NET"};
    // The history already holds this text in two other cases; a match without regard to case adds
    // nothing and moves nothing.
    QTest::newRow("a third mix of case adds nothing") << mixed << "Quake.Example.Net" << mixedItems;
    // Blanks are not trimmed, so the trailing blank makes a text not yet listed, which goes to the
    // top.
    QTest::newRow("a trailing blank makes a new text")
        << mixed << "quake.example.net " << QStringList{"quake.example.net "} + mixedItems;
    // The empty line loaded from the file counts as an entry for the empty text.
    QTest::newRow("an empty text already listed") << mixed << "" << mixedItems;
    // An empty text is added like any other, at the top.
    QTest::newRow("an empty text goes to the top once") << QByteArray("alpha\n") << "" << QStringList{"", "alpha"};
    // A-umlaut and a-umlaut match without regard to case, so the listed text keeps its own case
    // and nothing is added.
    QTest::newRow("case of letters beyond ASCII")
        << QByteArray("\xc3\x84rger.example\n") << QString::fromUtf8("\xc3\xa4RGER.example")
        << QStringList{QString::fromUtf8("\xc3\x84rger.example")};
    QTest::newRow("a new text into an empty list") << QByteArray() << "10.0.0.7" << QStringList{"10.0.0.7"};
}

void RelayWindowTest::LeavingTheServerFieldAddsItsText() {
    QFETCH(QByteArray, history);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners, history);
    QVERIFY(window);
    // Sets the text, then calls the exit handler directly, without any focus change.
    window->ED_Address->setEditText(text);
    window->ED_AddressExit();
    QCOMPARE(ComboItems(*window->ED_Address), expected);
    QCOMPARE(HistoryItems(*window), expected);
    // Adding to the history leaves the typed text in the field as it was.
    QCOMPARE(window->ED_Address->currentText(), text);
}

void RelayWindowTest::FocusLeavingTheServerFieldRunsTheExitHandler() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners, "alpha\n");
    QVERIFY(window);
    QVERIFY(ShowActiveWithoutPainting(*window));
    window->ED_Address->setFocus();
    QTRY_VERIFY(window->ED_Address->hasFocus());
    QTest::keyClicks(window->ED_Address, "beta");
    // The exit handler runs only when focus leaves the field, not on typing.
    QCOMPARE(ComboItems(*window->ED_Address), QStringList{"alpha"});  // typing alone adds nothing
    QTest::keyClick(window->ED_Address, Qt::Key_Return);
    // Return does not add the text either.
    QCOMPARE(ComboItems(*window->ED_Address), QStringList{"alpha"});  // nor does Enter

    QTest::keyClick(window->ED_Address, Qt::Key_Tab);
    QTRY_VERIFY(window->ED_RemotePort->hasFocus());
    // The focus leaving the field runs the exit handler, which puts the new text ahead of the
    // older one.
    QCOMPARE(ComboItems(*window->ED_Address), (QStringList{"beta", "alpha"}));
}

void RelayWindowTest::TypedServerTextIsNotCompletedFromTheHistory() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners, "10.0.0.15\n");
    QVERIFY(window);
    QVERIFY(ShowActiveWithoutPainting(*window));
    window->ED_Address->setFocus();
    QTRY_VERIFY(window->ED_Address->hasFocus());
    QTest::keyClicks(window->ED_Address, "10.0.0.1");
    QTest::keyClick(window->ED_Address, Qt::Key_Tab);
    QTRY_VERIFY(window->ED_RemotePort->hasFocus());
    // The field still holds exactly what was typed, and that text is what gets added.
    QCOMPARE(window->ServerText(), "10.0.0.1");
    QCOMPARE(ComboItems(*window->ED_Address), (QStringList{"10.0.0.1", "10.0.0.15"}));
}

void RelayWindowTest::AddingToAnEmptyListKeepsTheTypedText() {
    // An endpoint adds the text it read a moment ago while the user types on.
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    window->ED_Address->setEditText("typed meanwhile");
    window->AddComboBox("read before");
    QCOMPARE(ComboItems(*window->ED_Address), QStringList{"read before"});
    // The edit text stays as typed: adding into an empty list must not replace it with the added
    // item.
    QCOMPARE(window->ED_Address->currentText(), "typed meanwhile");
}

// --- Port field and counters ----------------------------------------------------

void RelayWindowTest::PortFieldIsReadWithItsBlanks_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("value");

    QTest::newRow("digits") << "27500" << "27500" << 27500;
    // The field holds five characters with blanks in unused places; a blank between digits makes
    // the value unreadable, so the default 26000 is read.
    QTest::newRow("a blank between digits is unreadable") << "1 2" << "1 2  " << 26000;
    // Five blanks read as no number, so again the default.
    QTest::newRow("only blanks") << "" << "     " << 26000;
    // Leading blanks are skipped, and the fifth place is filled with a blank.
    QTest::newRow("leading blanks") << "  27" << "  27 " << 27;
    // 99999 - 65536 = 34463.
    QTest::newRow("above 65535 keeps its low 16 bits") << "99999" << "99999" << 34463;
    // The field rejects the letters, so 2 and 7 take the first two places and blanks fill the
    // rest.
    QTest::newRow("letters cannot be typed") << "2a7x" << "27   " << 27;
}

void RelayWindowTest::PortFieldIsReadWithItsBlanks() {
    QFETCH(QString, typed);
    QFETCH(QString, portText);
    QFETCH(int, value);

    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    // Clearing and putting the cursor at the first place makes typing start there rather than
    // after the default text.
    window->ED_RemotePort->clear();
    window->ED_RemotePort->setCursorPosition(0);
    QTest::keyClicks(window->ED_RemotePort, typed);
    QCOMPARE(window->PortText(), portText);
    // The value is read through the target that the relay reads, not from the widget, so it checks
    // what would actually be used.
    QCOMPARE(int(relvane::PortFieldValue(window->Operations().ReadTarget().PortText)), value);
}

void RelayWindowTest::LogKeepsItsNewestLinesUpToTheLimit() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    const int before = window->Memo1->blockCount();
    // Appending 25 lines beyond the limit forces the oldest ones out.
    const int total = RelayWindow::LogLineLimit + 25;
    for (int i = 0; i < total; ++i) window->AppendLogLine(QStringLiteral("line %1").arg(i));
    const QStringList lines = LogLines(*window->Memo1);
    QCOMPARE(lines.size(), RelayWindow::LogLineLimit);
    QCOMPARE(lines.first(), QStringLiteral("line %1").arg(total - RelayWindow::LogLineLimit));
    QCOMPARE(lines.last(), QStringLiteral("line %1").arg(total - 1));
    // The start-up lines alone must stay below the limit, or the trimming above would prove
    // nothing.
    QVERIFY(before < RelayWindow::LogLineLimit);
}

void RelayWindowTest::RefreshShowsTheCountersSigned() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListenersWithLog);
    QVERIFY(window);
    window->Counters().ServerPackets = -5;
    window->Counters().ClientPackets = INT32_MIN;
    // The counters are signed; negative values and the lowest 32-bit value check how they are
    // shown.
    window->Counters().Connections = -1;
    // Until a refresh the design texts stay.
    QCOMPARE(window->StatusPanels[0]->text(), "Packets from Server : 0");
    QCOMPARE(window->Lbl_Connections->text(), "0");

    // Runs the timer handler directly, so no wait for a real tick is needed.
    window->Timer1Timer();
    QCOMPARE(window->StatusPanels[0]->text(), "Packets from Server : -5");
    // INT32_MIN is printed in full with its sign, not as an unsigned number.
    QCOMPARE(window->StatusPanels[1]->text(), "Packets from Client : -2147483648");
    QCOMPARE(window->Lbl_Connections->text(), "-1");
}

void RelayWindowTest::TimerRefreshesEverySecond() {
    const std::unique_ptr<RelayWindow> window = MakeWindow(NoListeners);
    QVERIFY(window);
    // The refresh interval is one second, in milliseconds.
    QCOMPARE(window->Timer1->interval(), 1000);
    window->Counters().ServerPackets = 42;
    window->Counters().ClientPackets = 7;
    window->Counters().Connections = 3;
    // The log panel is hidden: the counters go on all the same.
    QTRY_COMPARE_WITH_TIMEOUT(window->StatusPanels[0]->text(), "Packets from Server : 42", 5000);
    QCOMPARE(window->StatusPanels[1]->text(), "Packets from Client : 7");
    QCOMPARE(window->Lbl_Connections->text(), "3");
}

// QTEST_MAIN supplies main and creates the application object before any test makes a window.
QTEST_MAIN(RelayWindowTest)
#include "RelayWindowTest.moc"
