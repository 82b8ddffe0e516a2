#pragma once
// Hands work from request threads to the UI thread and waits until it has
// run: a request's error box and its completion, which the request must not
// outrun. (The relay's engine never waits for its window; a request thread
// serves one request and nothing else.)
//
// Run() queues the work, wakes the UI thread through the given function and
// blocks until the UI thread has run it (RunPending). Called on the UI thread
// itself it runs the work at once. Close() ends all hand-overs for good:
// waiting callers return at once, queued work is dropped and later calls
// return without running. A window closes its hand-over before it joins its
// requests, so that none stays blocked on a UI thread that waits for it.
//
// Work that opens a modal box may still be running when Close() releases
// its caller, so such work must hold copies, never the caller's data.
//
// Threads: Run, Close and IsClosed from any thread; RunPending on the UI
// thread, which is the thread that made the object.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace relvane::remote {

class UiHandOver {
public:
    // wake: makes the UI thread call RunPending soon, without waiting. Any thread.
    explicit UiHandOver(std::function<void()> wake);
    ~UiHandOver();  // Close()
    UiHandOver(const UiHandOver&) = delete;
    UiHandOver& operator=(const UiHandOver&) = delete;

    // True once the work ran; false when the hand-over was closed first.
    bool Run(std::function<void()> work);
    // Runs the oldest queued work, one per wake-up. The lock is not held
    // while it runs: it may open a modal box, whose loop runs the next.
    void RunPending();
    void Close();
    bool IsClosed() const;
    bool OnUiThread() const { return std::this_thread::get_id() == UiThread; }

private:
    struct Task {
        std::function<void()> Work;
        bool Done = false;  // guarded by Lock
    };

    const std::function<void()> Wake;
    const std::thread::id UiThread = std::this_thread::get_id();
    mutable std::mutex Lock;  // guards Queue, Closed and every Task::Done
    std::condition_variable Finished;
    std::deque<std::shared_ptr<Task>> Queue;
    bool Closed = false;
};

}  // namespace relvane::remote
