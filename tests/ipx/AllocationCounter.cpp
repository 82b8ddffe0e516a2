#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> Counting{false};
std::atomic<uint64_t> Counted{0};
thread_local bool Exempt = false;

void* Allocate(std::size_t size) {
    if (Counting.load(std::memory_order_relaxed) && !Exempt) Counted.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace relvane::testing {

AllocationCounter::AllocationCounter() {
    Exempt = true;
    Counted.store(0);
    Counting.store(true);
}

AllocationCounter::~AllocationCounter() {
    Counting.store(false);
    Exempt = false;
}

uint64_t AllocationCounter::Others() const { return Counted.load(); }

}  // namespace relvane::testing
