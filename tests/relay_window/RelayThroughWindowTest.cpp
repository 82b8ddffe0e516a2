// The window and the relay engine together, over real UDP sockets on
// loopback: a listener takes the target from the window's fields afresh for
// every client datagram, and enters its text into the history on the UI
// thread, and a remote-control set writes both fields.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "LoopbackPeer.h"
#include "WorkingDirectory.h"
#include "RelayWindow.h"
#include "RemoteControlPacket.h"
#include "WidgetTexts.h"

using relvane::RemoteControlPacket;
using relvane::RelayWindow;
using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

const Datagram ServerInfoRequest = Bytes({0x80, 0x00, 0x00, 0x0C, 0x02, 'Q', 'U', 'A', 'K', 'E', 0x00, 0x03});

// A listener may wait for the UI thread while it handles a datagram (a
// remote-control set does), so the test waits for the peer on another
// thread and keeps the UI serving.
std::optional<Received> ReceiveWhileServingUi(LoopbackPeer& peer) {
    std::future<std::optional<Received>> received = std::async(std::launch::async, [&] { return peer.Receive(10s); });
    if (!QTest::qWaitFor([&] { return received.wait_for(0s) == std::future_status::ready; }, 15000))
        return std::nullopt;
    return received.get();
}

}  // namespace

class RelayThroughWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void EachClientDatagramGoesWhereTheFieldsSayThen();
    void RemoteControlSetWritesBothFields();
    void RemoteSetEntersHistoryOnlyWithTheNextClientDatagram();
    void RemoteAllowSettingGuardsRemoteControl();
    void RemoteSetIsAnsweredWhileTheUiThreadIsBusy();
    void ClientDatagramsPassWhileTheUiThreadIsBusy();
    void AdvertisedAddressNamesTheRelay_data();
    void AdvertisedAddressNamesTheRelay();

private:
    std::unique_ptr<RelayWindow> MakeWindow(uint16_t remotePort, const QByteArray& more = {},
                                             const QByteArray& remoteHost = "127.0.0.1");
    std::unique_ptr<TemporaryWorkingDirectory> Directory;
};

void RelayThroughWindowTest::init() {
    Directory = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(Directory->IsValid());
}

void RelayThroughWindowTest::cleanup() { Directory.reset(); }

std::unique_ptr<RelayWindow> RelayThroughWindowTest::MakeWindow(uint16_t remotePort, const QByteArray& more,
                                                                const QByteArray& remoteHost) {
    const QByteArray settings = "[Proxy]\nLocalPort=0\nIPX=0\nDebug=1\nRemoteHost=" + remoteHost +
                                "\nRemotePort=" + QByteArray::number(remotePort) + "\n" + more;
    if (!Directory->WriteFile("relvane.ini", settings)) return nullptr;
    auto window = std::make_unique<RelayWindow>();
    return window->Ipv4ListenerPort() != 0 ? std::move(window) : nullptr;
}

void RelayThroughWindowTest::EachClientDatagramGoesWhereTheFieldsSayThen() {
    LoopbackPeer client;
    LoopbackPeer firstServer;
    LoopbackPeer secondServer;
    const std::unique_ptr<RelayWindow> window = MakeWindow(firstServer.Port());
    QVERIFY(window);
    QVERIFY(ComboItems(*window->ED_Address).isEmpty());

    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), ServerInfoRequest));
    std::optional<Received> atFirst = ReceiveWhileServingUi(firstServer);
    QVERIFY(atFirst);
    QVERIFY(atFirst->Data == ServerInfoRequest);
    // The history insertion and the log line reach the UI thread without the listener waiting.
    QTRY_COMPARE_WITH_TIMEOUT(ComboItems(*window->ED_Address), QStringList{"127.0.0.1"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo1->toPlainText().split(u'\n').last(),
                              QStringLiteral("Server Info Request from 127.0.0.1 Port %1").arg(client.Port()), 10000);

    // The user changes the port: the very next datagram follows it.
    window->ED_RemotePort->setText(QString::number(secondServer.Port()));
    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), ServerInfoRequest));
    std::optional<Received> atSecond = ReceiveWhileServingUi(secondServer);
    QVERIFY(atSecond);
    QVERIFY(atSecond->Data == ServerInfoRequest);
    QCOMPARE(ComboItems(*window->ED_Address), QStringList{"127.0.0.1"});
}

void RelayThroughWindowTest::RemoteControlSetWritesBothFields() {
    LoopbackPeer remote;
    const std::unique_ptr<RelayWindow> window = MakeWindow(26000);
    QVERIFY(window);

    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({10, 0, 0, 7}, 27500).Encode();
    QVERIFY(remote.SendTo(window->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    std::optional<Received> reply = ReceiveWhileServingUi(remote);
    QVERIFY(reply);
    QVERIFY(reply->Data == Datagram(request.begin(), request.end()));
    // The reply comes from the target the set published; the fields follow.
    QTRY_COMPARE_WITH_TIMEOUT(window->ED_Address->currentText(), "10.0.0.7", 10000);
    QCOMPARE(window->PortText(), "27500");
    QVERIFY(ComboItems(*window->ED_Address).isEmpty());  // a set leaves the history alone
}

void RelayThroughWindowTest::RemoteSetEntersHistoryOnlyWithTheNextClientDatagram() {
    LoopbackPeer client;
    LoopbackPeer oldServer;
    LoopbackPeer newServer;
    const std::unique_ptr<RelayWindow> window = MakeWindow(oldServer.Port(), {}, "localhost");
    QVERIFY(window);

    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({127, 0, 0, 1}, newServer.Port()).Encode();
    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    QVERIFY(ReceiveWhileServingUi(client));
    QTRY_COMPARE_WITH_TIMEOUT(window->ED_Address->currentText(), "127.0.0.1", 10000);
    QCOMPARE(window->PortText(), QString::number(newServer.Port()));
    QVERIFY(ComboItems(*window->ED_Address).isEmpty());

    // The next game datagram goes to the new target and brings its text into the history.
    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), ServerInfoRequest));
    const std::optional<Received> atNew = ReceiveWhileServingUi(newServer);
    QVERIFY(atNew);
    QVERIFY(atNew->Data == ServerInfoRequest);
    QTRY_COMPARE_WITH_TIMEOUT(ComboItems(*window->ED_Address), QStringList{"127.0.0.1"}, 10000);
}

void RelayThroughWindowTest::RemoteAllowSettingGuardsRemoteControl() {
    LoopbackPeer remote;
    // An entry that is no address is reported and allows nobody.
    const std::unique_ptr<RelayWindow> window = MakeWindow(26000, "RemoteAllow=10.9.9.9, quake.example\n");
    QVERIFY(window);
    const QStringList startLines = window->Memo1->toPlainText().split(u'\n');
    QCOMPARE(startLines.value(1), "RemoteAllow ignores quake.example : not an IP address or range");

    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({10, 0, 0, 7}, 27500).Encode();
    QVERIFY(remote.SendTo(window->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    const QString refused = QStringLiteral("Remote Control refused from 127.0.0.1 Port %1").arg(remote.Port());
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo1->toPlainText().split(u'\n').last(), refused, 10000);
    QCOMPARE(window->ED_Address->currentText(), "127.0.0.1");
    QCOMPARE(window->PortText(), "26000");
}

void RelayThroughWindowTest::RemoteSetIsAnsweredWhileTheUiThreadIsBusy() {
    LoopbackPeer client;
    LoopbackPeer server;
    const std::unique_ptr<RelayWindow> window = MakeWindow(server.Port());
    QVERIFY(window);

    // This thread is the UI thread and serves no events while it waits for
    // the reply: the listener answers from the target it set, and the fields
    // follow once the UI thread is back.
    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({10, 0, 0, 7}, 27500).Encode();
    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    const std::optional<Received> reply = client.Receive(10s);
    QVERIFY2(reply, "the listener waited for the UI thread");
    QVERIFY(reply->Data == Datagram(request.begin(), request.end()));
    QCOMPARE(window->Operations().ReadTarget().ServerText, std::string("10.0.0.7"));
    QTRY_COMPARE_WITH_TIMEOUT(window->ED_Address->currentText(), "10.0.0.7", 10000);
    QCOMPARE(window->PortText(), "27500");
    // Closing joins the listener at once: nothing of it waits for the window.
    QVERIFY(window->close());
}

void RelayThroughWindowTest::ClientDatagramsPassWhileTheUiThreadIsBusy() {
    LoopbackPeer client;
    LoopbackPeer server;
    const std::unique_ptr<RelayWindow> window = MakeWindow(server.Port());
    QVERIFY(window);

    // This thread is the UI thread and serves no events while it waits for
    // the server: the listener must relay without a visit to it.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(client.SendTo(window->Ipv4ListenerPort(), ServerInfoRequest));
        const std::optional<Received> atServer = server.Receive(10s);
        QVERIFY2(atServer, "the listener waited for the UI thread");
        QVERIFY(atServer->Data == ServerInfoRequest);
    }
    QVERIFY(ComboItems(*window->ED_Address).isEmpty());
    // What was handed over arrives, in order, once the UI thread is back.
    QTRY_COMPARE_WITH_TIMEOUT(ComboItems(*window->ED_Address), QStringList{"127.0.0.1"}, 10000);
    const QString line = QStringLiteral("Server Info Request from 127.0.0.1 Port %1").arg(client.Port());
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo1->toPlainText().split(u'\n').filter(line).size(), 3, 10000);
}

void RelayThroughWindowTest::AdvertisedAddressNamesTheRelay_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("named");  // empty: the relay's own choice
    QTest::addColumn<QString>("note");   // a line after the initialized one, or empty
    QTest::newRow("address") << QByteArray("203.0.113.5") << "203.0.113.5" << QString();
    QTest::newRow("name, looked up at start") << QByteArray("localhost") << "127.0.0.1" << QString();
    QTest::newRow("name without address")
        << QByteArray("relay.invalid") << QString()
        << "AdvertisedAddress ignores relay.invalid : no IPv4 address found";
}

// The initialized line and the server-information reply that a player's
// search for games gets both name the address of the setting, with the
// listening port.
void RelayThroughWindowTest::AdvertisedAddressNamesTheRelay() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, named);
    QFETCH(QString, note);
    LoopbackPeer client;
    LoopbackPeer server;
    const std::unique_ptr<RelayWindow> window = MakeWindow(server.Port(), "AdvertisedAddress=" + setting + "\n");
    QVERIFY(window);
    const QString port = QString::number(window->Ipv4ListenerPort());
    const QStringList lines = LogLines(*window->Memo1);
    QVERIFY(lines.size() >= 2);
    const QString prefix = QStringLiteral("TCP/IP initialized  : ");
    QVERIFY2(lines[1].startsWith(prefix) && lines[1].endsWith(":" + port), qPrintable(lines[1]));
    const QString initialized = lines[1].mid(prefix.size());
    if (!named.isEmpty()) QCOMPARE(initialized, named + ":" + port);
    if (!note.isEmpty()) QCOMPARE(lines.value(2), note);

    QVERIFY(client.SendTo(window->Ipv4ListenerPort(), ServerInfoRequest));
    const std::optional<Received> atServer = ReceiveWhileServingUi(server);
    QVERIFY(atServer);
    const std::string serverText = "192.168.0.5:26000";
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    reply.insert(reply.end(), serverText.begin(), serverText.end());
    const Datagram tail = Bytes({0, 'Q', 'u', 'a', 'k', 'e', 0, 'e', '1', 'm', '1', 0, 3, 16, 3});
    reply.insert(reply.end(), tail.begin(), tail.end());
    reply[3] = uint8_t(reply.size());
    QVERIFY(server.SendTo(atServer->From, reply));
    const std::optional<Received> atClient = ReceiveWhileServingUi(client);
    QVERIFY(atClient);
    QVERIFY(atClient->Data.size() > 5 && atClient->Data[4] == 0x83);
    const auto nameEnd = std::find(atClient->Data.begin() + 5, atClient->Data.end(), uint8_t(0));
    QCOMPARE(QString::fromLatin1(std::string(atClient->Data.begin() + 5, nameEnd)), initialized);
}

QTEST_MAIN(RelayThroughWindowTest)
#include "RelayThroughWindowTest.moc"
