#include "QtWindowOperations.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <utility>

#include "UiThreadInvoker.h"
#include "RelayWindow.h"

namespace relvane {
namespace {

// One write per line, so lines from different threads never interleave
// (stdio locks the stream for each call); flushed at once so that a reader
// of a pipe sees each line as it happens.
void WriteLine(std::FILE* stream, const std::string& text) {
    const std::string line = text + '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

QtWindowOperations::QtWindowOperations(RelayWindow& window, UiThreadInvoker& invoker,
                                       std::optional<HeadlessConsole> headless)
    : Window(window), Invoker(invoker), Headless(headless) {}

WindowOperations::TargetTexts QtWindowOperations::ReadTarget() {
    if (Invoker.IsClosed()) return {};
    return Window.CurrentTarget();
}

WindowOperations::TargetTexts QtWindowOperations::TakeTarget() {
    if (Invoker.IsClosed()) return {};
    const TargetTexts target = Window.CurrentTarget();
    if (OnUiThread()) {
        AppendAllPending();  // earlier items first
        Window.AddComboBox(QString::fromStdString(target.ServerText));
        std::lock_guard lock(PendingLock);
        LastHistoryText = target.ServerText;
    } else {
        Queue({PendingItem::Kind::History, target.ServerText});
    }
    return target;
}

void QtWindowOperations::SetTargetFields(uint16_t port, const std::string& addressText) {
    Invoker.Run([&] { Window.SetTargetFields(port, QString::fromStdString(addressText)); });
}

void QtWindowOperations::ShowLog(const std::string& line) {
    // Written by the caller, so the console sees every line at once and in
    // the order of the calls. The hidden window keeps no copy: nobody could
    // read it, and laying out its text would cost more than the relaying.
    if (Headless) return WriteLine(Headless->LogStream, line);
    if (OnUiThread()) {
        AppendAllPending();  // earlier lines first
        Window.AppendLogLines({QString::fromStdString(line)});
        return;
    }
    if (Invoker.IsClosed()) return;
    Queue({PendingItem::Kind::LogLine, line});
}

size_t QtWindowOperations::PendingLines() {
    std::lock_guard lock(PendingLock);
    return PendingLineCount;
}

void QtWindowOperations::Queue(PendingItem item) {
    bool post = false;
    {
        std::lock_guard lock(PendingLock);
        if (item.What == PendingItem::Kind::History) {
            // The text handed over last is in the history or on its way, and
            // the history never loses an entry: inserting it again changes nothing.
            if (LastHistoryText == item.Text) return;
            LastHistoryText = item.Text;
            PendingItems.push_back(std::move(item));
        } else if (PendingLineCount < PendingLineLimit) {
            ++PendingLineCount;
            PendingItems.push_back(std::move(item));
        } else if (!PendingItems.empty() && PendingItems.back().What == PendingItem::Kind::DroppedLines) {
            ++PendingItems.back().Dropped;
        } else {
            // The note stands where the lines were dropped: lines queued once
            // the UI thread has made room again come after it.
            PendingItems.push_back({PendingItem::Kind::DroppedLines, {}, 1});
        }
        post = !AppendPosted;
        AppendPosted = true;
    }
    // Crosses to the UI thread without waiting. With the window gone, Qt
    // drops the call.
    if (post) QMetaObject::invokeMethod(&Window, [this] { AppendStep(); }, Qt::QueuedConnection);
}

QtWindowOperations::PendingStep QtWindowOperations::TakePending(size_t lineLimit, bool postedStep) {
    PendingStep step;
    std::lock_guard lock(PendingLock);
    size_t lines = 0;
    while (!PendingItems.empty() && lines < lineLimit) {
        if (PendingItems.front().What == PendingItem::Kind::LogLine) ++lines;
        step.Items.push_back(std::move(PendingItems.front()));
        PendingItems.pop_front();
    }
    PendingLineCount -= lines;
    if (postedStep) {
        step.More = !PendingItems.empty();
        AppendPosted = step.More;
    }
    return step;
}

void QtWindowOperations::CarryOut(const std::deque<PendingItem>& items) {
    QStringList lines;
    for (const PendingItem& item : items) {
        switch (item.What) {
        case PendingItem::Kind::LogLine:
            lines << QString::fromStdString(item.Text);
            break;
        case PendingItem::Kind::DroppedLines:
            lines << QStringLiteral("%1 log lines dropped: they came faster than the log could show them")
                         .arg(item.Dropped);
            break;
        case PendingItem::Kind::History:
            // The lines before it go first.
            if (!lines.isEmpty()) Window.AppendLogLines(std::exchange(lines, {}));
            Window.AddComboBox(QString::fromStdString(item.Text));
            break;
        }
    }
    if (!lines.isEmpty()) Window.AppendLogLines(lines);
}

void QtWindowOperations::AppendStep() {
    const PendingStep step = TakePending(StepLineLimit, true);
    CarryOut(step.Items);
    // The next step waits behind whatever the event loop got meanwhile:
    // paint events, the user's input, the blocking operations of endpoints.
    // So an error box or a set of the fields may come before the last lines
    // of a flood are in the log; the lines keep their own order.
    if (step.More) QMetaObject::invokeMethod(&Window, [this] { AppendStep(); }, Qt::QueuedConnection);
}

void QtWindowOperations::AppendAllPending() {
    // At most PendingLineLimit lines, so this step is bounded too.
    CarryOut(TakePending(PendingLineLimit, false).Items);
}

bool QtWindowOperations::OnUiThread() const { return QThread::currentThread() == Window.thread(); }

void QtWindowOperations::ShowErrorBox(const std::string& text) {
    if (Headless) return WriteLine(Headless->ErrorStream, text);
    // The box runs a nested event loop that a program end may interrupt
    // after this caller has been released: the work keeps its own copy.
    Invoker.Run([&window = Window, message = QString::fromStdString(text)] { window.ShowErrorBox(message); });
}

void QtWindowOperations::ShowErrorBoxWithoutWaiting(const std::string& text) {
    if (Headless) return WriteLine(Headless->ErrorStream, text);
    if (Invoker.IsClosed()) return;
    // Queued to the window's thread; the caller goes on at once, and a box
    // still queued when the window goes is dropped with it.
    QMetaObject::invokeMethod(
        &Window, [&window = Window, message = QString::fromStdString(text)] { window.ShowErrorBox(message); },
        Qt::QueuedConnection);
}

}  // namespace relvane
