/*
 * Builds a fixed set of event loops that share the engine's stop signal, starts one thread for
 * each, hands loops out in turn, and releases what they keep once the threads have been joined.
 * Each thread reaches its loop through a raw pointer, so the pool must outlive those threads.
 */
#include "loop/EventLoopPool.h"

#include <thread>

namespace relvane {
namespace {

// A loop serves many endpoints; sanitizers need far more stack.
constexpr size_t LoopStackBytes = 512 * 1024 * ThreadStackScale;

size_t LoopCount(size_t asked) {
    // A count of 0 asks for one loop per processor; hardware_concurrency may report 0, and then a
    // single loop is made.
    if (asked > 0) return asked;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 0 ? processors : 1;
}

}  // namespace

EventLoopPool::EventLoopPool(EngineThreads& threads, size_t count, LoopBackend backend) : Threads(threads) {
    if (!Threads.StopSignal()) return;
    for (size_t i = 0; i < LoopCount(count); ++i)
        Loops.push_back(std::make_unique<EventLoop>(*Threads.StopSignal(), backend));
}

EventLoopPool::~EventLoopPool() { EndAll(); }

bool EventLoopPool::Start() {
    if (Loops.empty()) return false;
    for (const std::unique_ptr<EventLoop>& loop : Loops)
        if (!loop->IsValid()) return false;
    for (const std::unique_ptr<EventLoop>& loop : Loops) {
        EventLoop* serving = loop.get();
        if (!Threads.Start([serving] { serving->Run(); }, LoopStackBytes)) return false;
    }
    return true;
}

void EventLoopPool::EndAll() {
    for (const std::unique_ptr<EventLoop>& loop : Loops) loop->ReleaseAll();
}

EventLoop& EventLoopPool::NextLoop() { return Loop(Turn.fetch_add(1)); }

int EventLoopPool::LiveObjects() const {
    int live = 0;
    for (const std::unique_ptr<EventLoop>& loop : Loops) live += loop->KeptCount();
    return live;
}

}  // namespace relvane
