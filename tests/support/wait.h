// Waiting in the tests for what other threads and processes do.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits until the condition holds (polling; the bound is generous for loaded machines).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
