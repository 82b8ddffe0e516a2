// The window operations as the engine's loops call them, through the Qt
// window: none waits for the UI thread; error boxes are modal for the user
// and one per text; operations return at once after the window has closed.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <QElapsedTimer>

#include "LoopbackPeer.h"
#include "RemoteControlPacket.h"
#include "ShownWithoutPainting.h"
#include "WorkingDirectory.h"
#include "RelayWindow.h"
#include "WidgetTexts.h"

using relvane::RelayWindow;
using relvane::RemoteControlPacket;
using relvane::testing::TemporaryWorkingDirectory;
using namespace relvane::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray NoListenersWithLog = "[Proxy]\nLocalPort=0\nTCPIP=0\nIPX=0\nDebug=1\n";

}  // namespace

class WindowOperationsInQtTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void OperationsFromAnEndpointThreadReachTheWindow();
    void NewLogLineIsScrolledIntoView();
    void ErrorBoxesOfOneTextDoNotWaitAndOnlyOneIsOpen();
    void OperationsReturnAtOnceAfterTheWindowClosed();
    void ClosingTheWindowEndsOpenAndQueuedErrorBoxes();
    void LineFromTheUiThreadComesAfterQueuedLines();
    void LogLinesDoNotWaitKeepTheirOrderAndAFloodIsCut();
    void DroppedNoteStandsWhereTheLinesWereDropped();
    void SustainedFloodLeavesTheEventLoopTurningAndARemoteSetAnswered();
    void ReadersNeverSeeAHalfMadeSetOfTheFields();

private:
    std::unique_ptr<TemporaryWorkingDirectory> Directory;
};

void WindowOperationsInQtTest::init() {
    Directory = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(Directory->IsValid());
    QVERIFY(Directory->WriteFile("relvane.ini", NoListenersWithLog));
}

void WindowOperationsInQtTest::cleanup() { Directory.reset(); }

void WindowOperationsInQtTest::OperationsFromAnEndpointThreadReachTheWindow() {
    RelayWindow window;
    relvane::WindowOperations& operations = window.Operations();
    struct Seen {
        std::string Server;
        std::string Port;
    } seen;
    std::atomic<bool> done{false};

    std::thread endpoint([&] {
        operations.SetTargetFields(27001, "192.168.1.20");
        const relvane::WindowOperations::TargetTexts read = operations.ReadTarget();
        seen.Server = read.ServerText;
        seen.Port = read.PortText;
        operations.ShowLog("line from an endpoint");
        const relvane::WindowOperations::TargetTexts taken = operations.TakeTarget();
        if (taken.ServerText != read.ServerText || taken.PortText != read.PortText) seen.Server = "differs";
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    endpoint.join();

    QCOMPARE(seen.Server, std::string("192.168.1.20"));
    QCOMPARE(seen.Port, std::string("27001"));
    // The fields, the line and TakeTarget's insertion reach the UI thread
    // without the endpoint waiting; only TakeTarget changed the list, not the
    // set of the target fields.
    QTRY_COMPARE_WITH_TIMEOUT(window.ED_Address->currentText(), "192.168.1.20", 10000);
    QCOMPARE(window.ED_RemotePort->displayText(), "27001");
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(*window.Memo1).last(), "line from an endpoint", 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.ED_Address->count(), 1, 10000);
    QCOMPARE(window.ED_Address->itemText(0), "192.168.1.20");
}

void WindowOperationsInQtTest::NewLogLineIsScrolledIntoView() {
    RelayWindow window;
    QVERIFY(ShowWithoutPainting(window));
    QScrollBar* scroll = window.Memo1->verticalScrollBar();
    scroll->setValue(0);
    // Lines far wider than the log: each is shown from its start.
    const std::string wide(300, 'x');
    for (int i = 0; i < 200; ++i) window.Operations().ShowLog("line " + std::to_string(i) + " " + wide);
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(window.Memo1->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(window.Memo1->horizontalScrollBar()->value(), 0);
    QCOMPARE(LogLines(*window.Memo1).size(), 201);  // banner first
}

namespace {

QList<QMessageBox*> VisibleBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes << box;
    return boxes;
}

}  // namespace

// Many endpoints fail with the same text while nobody dismisses the box: none
// of them waits, one box is open, and the repeats are counted in the log
// when it closes.
void WindowOperationsInQtTest::ErrorBoxesOfOneTextDoNotWaitAndOnlyOneIsOpen() {
    RelayWindow window;
    QVERIFY(ShowWithoutPainting(window));
    const std::string text = "Error : Server Send Error WSAError : 111";
    constexpr int Calls = 100;
    // Nothing serves the event loop here: a call that waited would hang.
    std::future<void> failing = std::async(std::launch::async, [&] {
        for (int i = 0; i < Calls / 2; ++i) {
            window.Operations().ShowErrorBox(text);
            window.Operations().ShowErrorBoxWithoutWaiting(text);
        }
    });
    QCOMPARE(failing.wait_for(10s), std::future_status::ready);
    QCOMPARE(window.Operations().OpenErrorBoxes(), size_t{1});

    QString title, boxText, buttonText;
    int buttons = -1;
    int boxesOpen = -1;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool logWentOn = false;
    // The box runs its own loop; the test looks at it from within that loop.
    QTimer inspector;
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        const QList<QMessageBox*> boxes = VisibleBoxes();
        if (boxes.isEmpty()) return;
        if (!logWentOn) {
            // The log goes on while the box is open.
            std::thread([&] { window.Operations().ShowLog("served meanwhile"); }).join();
            logWentOn = true;
            return;
        }
        if (LogLines(*window.Memo1).last() != "served meanwhile") return;
        inspector.stop();
        boxesOpen = int(boxes.size());
        QMessageBox* box = boxes.first();
        title = box->windowTitle();
        boxText = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        if (buttons == 1) buttonText = box->buttons().first()->text();
        box->buttons().first()->click();
    });
    inspector.start(10);
    QTRY_COMPARE_WITH_TIMEOUT(window.Operations().OpenErrorBoxes(), size_t{0}, 10000);

    QCOMPARE(boxesOpen, 1);
    QCOMPARE(title, "Fehler");
    QCOMPARE(boxText, QString::fromStdString(text));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QCOMPARE(buttonText, "OK");
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(*window.Memo1).last(),
                              "The error box \"" + QString::fromStdString(text) + "\" came " +
                                  QString::number(Calls - 1) + " more times while it was open",
                              10000);
    // The text's next failure shows a box again.
    window.Operations().ShowErrorBoxWithoutWaiting(text);
    QCOMPARE(window.Operations().OpenErrorBoxes(), size_t{1});
}

void WindowOperationsInQtTest::OperationsReturnAtOnceAfterTheWindowClosed() {
    RelayWindow window;
    window.ED_Address->setEditText("quake.example.net");
    window.close();

    // Nothing serves the event loop here: a call that waited would hang.
    std::future<std::string> server = std::async(std::launch::async, [&] {
        window.Operations().ShowLog("too late");
        return window.Operations().TakeTarget().ServerText;
    });
    QCOMPARE(server.wait_for(10s), std::future_status::ready);
    QCOMPARE(server.get(), std::string());
    QCoreApplication::processEvents();
    QCOMPARE(LogLines(*window.Memo1), QStringList{QString::fromLatin1(RelayWindow::Banner)});
    QCOMPARE(window.ED_Address->count(), 0);
}

// Boxes of two texts: one open, its loop running the other, and a third
// still queued behind them. Closing the window, as the user or a signal
// does, ends every box at once and drops the queued one.
void WindowOperationsInQtTest::ClosingTheWindowEndsOpenAndQueuedErrorBoxes() {
    RelayWindow window;
    QVERIFY(ShowWithoutPainting(window));
    bool closedWhileOpen = false;
    bool boxLeftOpen = false;
    int mostBoxesOpen = 0;

    // Runs inside the boxes' own loops: closes the window once two are open.
    // Should a box outlive that, the fallback ends it, so the test fails
    // instead of hanging.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        const QList<QMessageBox*> boxes = VisibleBoxes();
        mostBoxesOpen = std::max(mostBoxesOpen, int(boxes.size()));
        if (boxes.isEmpty()) return;
        if (!closedWhileOpen && boxes.size() == 2) {
            closedWhileOpen = true;
            window.close();
            return;
        }
        if (closedWhileOpen) {
            boxLeftOpen = true;
            boxes.first()->reject();
        }
    });
    closer.start(20);

    std::future<void> endpoint = std::async(std::launch::async, [&] {
        window.Operations().ShowErrorBox("Error : Server Send Error WSAError : 111");
        window.Operations().ShowErrorBoxWithoutWaiting("Error : Client Send Error WSAError : 10054");
    });
    QCOMPARE(endpoint.wait_for(10s), std::future_status::ready);
    QTRY_VERIFY_WITH_TIMEOUT(closedWhileOpen, 10000);
    // The close ran inside the inner box's loop; back here, every loop has returned.
    window.Operations().ShowErrorBoxWithoutWaiting("Error : too late");
    QCoreApplication::processEvents();
    closer.stop();
    QCOMPARE(mostBoxesOpen, 2);
    QVERIFY2(!boxLeftOpen, "an error box stayed open after the window closed");
    QVERIFY(VisibleBoxes().isEmpty());
    for (QWidget* widget : QApplication::topLevelWidgets()) QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
}

// A line logged on the window's own thread comes after the lines queued
// before it by endpoints.
void WindowOperationsInQtTest::LineFromTheUiThreadComesAfterQueuedLines() {
    RelayWindow window;
    std::future<void> endpoint = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) window.Operations().ShowLog("queued " + std::to_string(i));
    });
    QCOMPARE(endpoint.wait_for(10s), std::future_status::ready);
    window.Operations().ShowLog("from the UI thread");
    QCOMPARE(LogLines(*window.Memo1).mid(1),
             QStringList({"queued 0", "queued 1", "queued 2", "from the UI thread"}));
}

void WindowOperationsInQtTest::LogLinesDoNotWaitKeepTheirOrderAndAFloodIsCut() {
    RelayWindow window;
    const size_t limit = relvane::UiWorkQueue::PendingLineLimit;
    // Nothing serves the event loop while the endpoint logs: a line that
    // waited for the UI thread would hang it.
    std::future<void> flood = std::async(std::launch::async, [&] {
        for (size_t i = 0; i < limit + 250; ++i) window.Operations().ShowLog("line " + std::to_string(i));
    });
    QCOMPARE(flood.wait_for(10s), std::future_status::ready);
    flood.get();
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(*window.Memo1).last().endsWith("dropped: they came faster than the log could show them"), 10000);
    const QStringList lines = LogLines(*window.Memo1);
    QCOMPARE(lines.last(), "250 log lines dropped: they came faster than the log could show them");
    QCOMPARE(lines[lines.size() - 2], "line " + QString::number(limit - 1));
    // The log keeps its newest lines, in the order they were logged.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        QCOMPARE(lines[i].mid(5).toLongLong(), lines[i - 1].mid(5).toLongLong() + 1);
}

void WindowOperationsInQtTest::DroppedNoteStandsWhereTheLinesWereDropped() {
    RelayWindow window;
    const size_t limit = relvane::UiWorkQueue::PendingLineLimit;
    // A full queue drops 5 lines. One step of the UI thread makes room while
    // most lines still wait; a line queued then comes after the note.
    std::future<void> first = std::async(std::launch::async, [&] {
        for (size_t i = 0; i < limit + 5; ++i) window.Operations().ShowLog("line " + std::to_string(i));
    });
    QCOMPARE(first.wait_for(10s), std::future_status::ready);
    QCoreApplication::processEvents();  // the one step posted so far
    const size_t left = window.Operations().PendingLines();
    QVERIFY2(left > 0 && left < limit, qPrintable(QString::number(left)));
    std::future<void> second = std::async(std::launch::async, [&] { window.Operations().ShowLog("after the drop"); });
    QCOMPARE(second.wait_for(10s), std::future_status::ready);
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(*window.Memo1).last(), "after the drop", 10000);
    const QStringList lines = LogLines(*window.Memo1);
    QCOMPARE(lines[lines.size() - 2], "5 log lines dropped: they came faster than the log could show them");
    QCOMPARE(lines[lines.size() - 3], "line " + QString::number(limit - 1));
}

namespace {

// A flood line as long as the relay's own, numbered at its end.
std::string FloodLine(int number) {
    return "Datagram from unexpected source 192.168.100.200 Port 27001 dropped #" + std::to_string(number);
}

qint64 FloodLineNumber(const QString& line) { return line.section(u'#', -1).toLongLong(); }

}  // namespace

// A sustained flood: an endpoint logs 100,000 lines as fast as the window
// takes them (it waits only while the queue is full, so nothing is dropped
// and the UI thread always has a full queue before it). The window must
// still turn its event loop: a timer started during the flood fires soon, a
// remote-control set is answered and its fields follow, and every line
// arrives in order.
void WindowOperationsInQtTest::SustainedFloodLeavesTheEventLoopTurningAndARemoteSetAnswered() {
    QVERIFY(Directory->WriteFile("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nDebug=1\n"));
    RelayWindow window;
    QVERIFY(window.Ipv4ListenerPort() != 0);
    // Shown, so that every step lays the log out and scrolls it.
    QVERIFY(ShowWithoutPainting(window));
    relvane::RelayWindowOperations& operations = window.Operations();
    const size_t limit = relvane::UiWorkQueue::PendingLineLimit;
    constexpr int FloodLines = 100000;

    QElapsedTimer floodClock;
    floodClock.start();
    std::atomic<int> logged{0};
    std::future<void> flood = std::async(std::launch::async, [&] {
        for (int i = 0; i < FloodLines; ++i) {
            // Paces the flood to the window: nothing is dropped.
            while (operations.PendingLines() >= limit) std::this_thread::sleep_for(1ms);
            operations.ShowLog(FloodLine(i));
            logged = i + 1;
        }
    });
    // Well into the flood, with a full queue before the UI thread.
    QTRY_VERIFY_WITH_TIMEOUT(logged.load() > 2 * int(limit) && operations.PendingLines() > limit / 2, 60000);

    // A real timer, not a queued call: it fires only when the loop turns.
    QElapsedTimer timerClock;
    qint64 timerDelay = -1;
    int loggedWhenFired = 0;
    const qint64 shownAtStart = FloodLineNumber(LogLines(*window.Memo1).last());
    qint64 shownWhenFired = -1;
    timerClock.start();
    QTimer::singleShot(1, &window, [&] {
        timerDelay = timerClock.elapsed();
        loggedWhenFired = logged.load();
        shownWhenFired = FloodLineNumber(LogLines(*window.Memo1).last());
    });

    // The set answers from the published target, without the UI thread.
    LoopbackPeer remote;
    const RemoteControlPacket::Bytes request = RemoteControlPacket::Set({10, 0, 0, 7}, 27500).Encode();
    QElapsedTimer setClock;
    setClock.start();
    QVERIFY(remote.SendTo(window.Ipv4ListenerPort(), Datagram(request.begin(), request.end())));
    std::future<std::optional<Received>> reply = std::async(std::launch::async, [&] { return remote.Receive(60s); });
    QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(0s) == std::future_status::ready, 60000);
    const qint64 setDelay = setClock.elapsed();
    const int loggedWhenAnswered = logged.load();
    const std::optional<Received> answer = reply.get();
    QVERIFY(answer);
    QVERIFY(answer->Data == Datagram(request.begin(), request.end()));
    // The fields follow on the UI thread, in the order of the queued work.
    QTRY_COMPARE_WITH_TIMEOUT(window.ED_Address->currentText(), "10.0.0.7", 60000);

    QTRY_VERIFY_WITH_TIMEOUT(flood.wait_for(0s) == std::future_status::ready, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(operations.PendingLines(), size_t{0}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(*window.Memo1).last(), QString::fromStdString(FloodLine(FloodLines - 1)), 60000);
    qInfo("flood of %d lines: %lld ms; timer after %lld ms (%lld lines shown meanwhile), set answered after %lld ms",
          FloodLines, floodClock.elapsed(), timerDelay, shownWhenFired - shownAtStart, setDelay);

    // Both came while the flood went on.
    QVERIFY(timerDelay >= 0);
    QVERIFY(loggedWhenFired < FloodLines);
    QVERIFY(loggedWhenAnswered < FloodLines);
    // The loop turned after a few steps of the append: not after the whole
    // queue of 10,000 lines, however fast this machine lays them out.
    QVERIFY2(shownWhenFired - shownAtStart <= 4000, qPrintable(QString::number(shownWhenFired - shownAtStart)));
    QVERIFY2(timerDelay < 1000, qPrintable(QString::number(timerDelay)));
    QVERIFY2(setDelay < 1000, qPrintable(QString::number(setDelay)));
    // The log kept the newest lines of the flood, in order, and dropped nothing.
    const QStringList lines = LogLines(*window.Memo1);
    QCOMPARE(lines.size(), RelayWindow::LogLineLimit);
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(FloodLineNumber(lines[i]), FloodLineNumber(lines[i - 1]) + 1);
}

void WindowOperationsInQtTest::ReadersNeverSeeAHalfMadeSetOfTheFields() {
    RelayWindow window;
    window.ED_RemotePort->setText("26000");
    window.ED_Address->setEditText("quake.example.net");
    QCOMPARE(window.Operations().ReadTarget().ServerText, std::string("quake.example.net"));
    QCOMPARE(window.Operations().ReadTarget().PortText, std::string("26000"));

    // The port field changes first; a reader at that moment (connected after
    // the window's own watch) must get a whole pair, never the new port with
    // the old server: the set published the new pair before the fields change.
    std::vector<std::pair<std::string, std::string>> seenMidway;
    QObject::connect(window.ED_RemotePort, &QLineEdit::textChanged, [&] {
        const relvane::WindowOperations::TargetTexts read = window.Operations().ReadTarget();
        seenMidway.emplace_back(read.ServerText, read.PortText);
    });
    window.SetTargetFields(27500, "10.0.0.7");
    QCOMPARE(seenMidway.size(), size_t{1});
    QCOMPARE(seenMidway[0].first, std::string("10.0.0.7"));
    QCOMPARE(seenMidway[0].second, std::string("27500"));
    QCOMPARE(window.Operations().ReadTarget().ServerText, std::string("10.0.0.7"));
    QCOMPARE(window.Operations().ReadTarget().PortText, std::string("27500"));

    // A user's edit is seen at once.
    window.ED_Address->setEditText("other.example.net");
    QCOMPARE(window.Operations().ReadTarget().ServerText, std::string("other.example.net"));
}

QTEST_MAIN(WindowOperationsInQtTest)
#include "WindowOperationsInQtTest.moc"
