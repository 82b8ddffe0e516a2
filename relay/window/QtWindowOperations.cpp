#include "QtWindowOperations.h"

#include <QMetaObject>
#include <QString>
#include <QThread>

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
        AppendPendingLines();  // earlier items first
        Window.AddComboBox(QString::fromStdString(target.ServerText));
        std::lock_guard lock(PendingLock);
        LastHistoryText = target.ServerText;
    } else {
        Queue({true, target.ServerText});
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
        AppendPendingLines();  // earlier lines first
        Window.AppendLogLine(QString::fromStdString(line));
        return;
    }
    if (Invoker.IsClosed()) return;
    Queue({false, line});
}

void QtWindowOperations::Queue(PendingItem item) {
    bool post = false;
    {
        std::lock_guard lock(PendingLock);
        if (item.IsHistory) {
            // The text handed over last is in the history or on its way, and
            // the history never loses an entry: inserting it again changes nothing.
            if (LastHistoryText == item.Text) return;
            LastHistoryText = item.Text;
            PendingItems.push_back(std::move(item));
        } else if (PendingLineCount < PendingLineLimit) {
            ++PendingLineCount;
            PendingItems.push_back(std::move(item));
        } else {
            ++DroppedLines;
        }
        post = !AppendPosted;
        AppendPosted = true;
    }
    // Crosses to the UI thread without waiting. A later blocking operation
    // is posted after this, so it finds these items carried out already.
    // With the window gone, Qt drops the call.
    if (post) QMetaObject::invokeMethod(&Window, [this] { AppendPendingLines(); }, Qt::QueuedConnection);
}

void QtWindowOperations::AppendPendingLines() {
    std::deque<PendingItem> items;
    size_t dropped = 0;
    {
        std::lock_guard lock(PendingLock);
        items.swap(PendingItems);
        std::swap(dropped, DroppedLines);
        PendingLineCount = 0;
        AppendPosted = false;
    }
    for (const PendingItem& item : items) {
        if (item.IsHistory) Window.AddComboBox(QString::fromStdString(item.Text));
        else Window.AppendLogLine(QString::fromStdString(item.Text));
    }
    if (dropped > 0)
        Window.AppendLogLine(QStringLiteral("%1 log lines dropped: they came faster than the log could show them")
                                 .arg(dropped));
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
