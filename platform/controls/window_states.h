// The state a control class keeps per window: made at WM_NCCREATE, found by each message,
// taken out at WM_NCDESTROY. Any thread may look a window up.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/threads/msgqueue.h"

namespace vesk::controls {

template <class T>
class WindowStates {
public:
    void Add(HWND hwnd, std::unique_ptr<T> state) {
        std::lock_guard<std::mutex> lock(mu_);
        states_[hwnd] = std::move(state);
    }
    T* Find(HWND hwnd) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = states_.find(hwnd);
        return it != states_.end() ? it->second.get() : nullptr;
    }
    // The window's state, no longer listed (null when it had none).
    std::unique_ptr<T> Take(HWND hwnd) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = states_.find(hwnd);
        if (it == states_.end()) return nullptr;
        std::unique_ptr<T> state = std::move(it->second);
        states_.erase(it);
        return state;
    }

private:
    mutable std::mutex mu_;
    std::map<HWND, std::unique_ptr<T>> states_;
};

}  // namespace vesk::controls
