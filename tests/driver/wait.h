// Polling with a deadline: the program under test runs in another process,
// so the driver waits for states instead of sleeping for fixed times.
#pragma once

#include <chrono>
#include <thread>

namespace kav::driver {

constexpr int kDefaultTimeoutMs = 10000;

template <class Predicate>
bool WaitUntil(Predicate ready, int timeoutMs = kDefaultTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kav::driver
