// Polling with a deadline: the program under test runs in another process,
// so the driver waits for states instead of sleeping for fixed times.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kav::driver {

constexpr int kDefaultTimeoutMs = 10000;

// Where everything runs several times slower (the i686 build in an emulated
// guest), KAV_WAIT_SCALE stretches every deadline of the driver. A deadline
// only bounds a wait for a state that is expected, so a longer one costs
// nothing when the program behaves.
inline int Stretched(int timeoutMs) {
    static const int scale = [] {
        const char* text = std::getenv("KAV_WAIT_SCALE");
        const int value = text ? std::atoi(text) : 1;
        return value > 1 ? value : 1;
    }();
    return timeoutMs * scale;
}

template <class Predicate>
bool WaitUntil(Predicate ready, int timeoutMs = kDefaultTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Stretched(timeoutMs));
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kav::driver
