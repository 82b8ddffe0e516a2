#pragma once
// The target fields as the UI thread last left them, for the engine's loops to
// read without a visit to the UI thread. The window publishes both texts
// together after every change it makes and every edit of the user, so a
// reader always gets a pair that stood in the fields at one moment.

#include <mutex>

#include "WindowOperations.h"

namespace relvane {

class PublishedTarget {
public:
    // UI thread.
    void Publish(WindowOperations::TargetTexts texts) {
        std::lock_guard lock(TargetLock);
        Texts = std::move(texts);
    }
    // Any thread.
    WindowOperations::TargetTexts Read() const {
        std::lock_guard lock(TargetLock);
        return Texts;
    }

private:
    mutable std::mutex TargetLock;
    WindowOperations::TargetTexts Texts;  // guarded by TargetLock
};

}  // namespace relvane
