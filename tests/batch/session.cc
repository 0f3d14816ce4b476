// What a session does the same on every system.
#include "session.h"

#include <thread>

bool Session::waitFor(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready(output())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
