/*
 * Starts and joins threads through pthreads with a chosen stack size. Start moves the body to the
 * heap and gives it to the new thread, where RunBody frees it after running. Join waits only once;
 * a later Join, or a Join on a thread that never started, returns at once.
 */
#include "PlatformThread.h"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <utility>

namespace relvane {
namespace {

void* RunBody(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

PlatformThread PlatformThread::Start(std::function<void()> body, size_t stackBytes) {
    PlatformThread thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    auto* argument = new std::function<void()>(std::move(body));
    pthread_t native;
    if (pthread_create(&native, &attributes, RunBody, argument) == 0) {
        thread.Native = static_cast<uintptr_t>(native);
        thread.Started = true;
    } else {
        // The thread was never created, so the body never left this thread and is freed here.
        delete argument;
    }
    pthread_attr_destroy(&attributes);
    return thread;
}

void PlatformThread::Join() {
    if (!std::exchange(Started, false)) return;
    pthread_join(static_cast<pthread_t>(Native), nullptr);
}

void YieldToReadyThreads() { sched_yield(); }

}  // namespace relvane
