// The virtual adapter's log: one line per event, for tests to read.
#ifndef TOLVANE_SIM_LOG_H
#define TOLVANE_SIM_LOG_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace sim {

/// Log writes each event as one line, "<ms> <event>\n", where <ms> is the
/// time since the log was made (the library's load) in milliseconds with
/// three decimals, and flushes it at once. Until a file is opened, events
/// go nowhere. The file is opened for appending, so a library loaded
/// twice into one process keeps both runs. A clock given with `useClock`
/// (the timed link model's) takes the place of the real time.
class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    /// Opens `path` for appending; false when it cannot be opened.
    bool open(const std::string& path);

    /// Whether events go anywhere: callers skip building texts otherwise.
    bool enabled() const { return file_ != nullptr; }

    void write(const std::string& event);

    /// From now on, times are `milliseconds()` instead of the real time.
    void useClock(std::function<double()> milliseconds) { clock_ = std::move(milliseconds); }

private:
    std::chrono::steady_clock::time_point start_;
    std::function<double()> clock_;
    std::FILE* file_ = nullptr;
};

}  // namespace sim

#endif  // TOLVANE_SIM_LOG_H
