#include "UiHandOver.h"

namespace relvane::remote {

UiHandOver::UiHandOver(std::function<void()> wake) : Wake(std::move(wake)) {}

UiHandOver::~UiHandOver() { Close(); }

bool UiHandOver::Run(std::function<void()> work) {
    if (OnUiThread()) {
        if (IsClosed()) return false;
        work();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->Work = std::move(work);
    {
        std::lock_guard lock(Lock);
        if (Closed) return false;
        Queue.push_back(task);
    }
    Wake();
    std::unique_lock lock(Lock);
    Finished.wait(lock, [&] { return task->Done || Closed; });
    return task->Done;
}

void UiHandOver::RunPending() {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(Lock);
        if (Closed || Queue.empty()) return;
        task = Queue.front();
        Queue.pop_front();
    }
    task->Work();
    {
        std::lock_guard lock(Lock);
        task->Done = true;
    }
    Finished.notify_all();
}

void UiHandOver::Close() {
    {
        std::lock_guard lock(Lock);
        Closed = true;
        Queue.clear();
    }
    Finished.notify_all();
}

bool UiHandOver::IsClosed() const {
    std::lock_guard lock(Lock);
    return Closed;
}

}  // namespace relvane::remote
