// The console reporter and the program's one port object.
#ifndef TOLVANE_DEVICE_H
#define TOLVANE_DEVICE_H

#include "protocol/tolvane.h"

/// Device turns the engine's hooks into console lines: the start line of
/// a write, a progress line that overwrites itself (ending in a carriage
/// return, flushed so it shows while the transfer runs), and the end line,
/// "Success" or "Error: [0xNN] message". While a request waits for a
/// reply that has failed to come, and standard error is a terminal, a
/// status line there says so; it is rewritten in place, cleared when the
/// exchange ends, and kept below the progress line when both streams share
/// the terminal. Its only state is whether those two lines are showing.
class Device final : public Tolvane {
public:
    void programStart(const char* name, const char* path, bool write) override;
    void programProgress(std::uint64_t total, std::uint64_t done) override;
    void programEnd(STATUS status) override;
    void programWaiting(std::uint16_t to, STATUS why, int attempt, int attempts) override;

private:
    bool progressShown = false;
    bool statusShown = false;
};

/// The program's single port object, built before main: the D2XX library
/// is loaded by then. Destroyed at exit, which closes the port and unloads
/// the library.
extern Device device;

#endif  // TOLVANE_DEVICE_H
