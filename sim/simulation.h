// The whole virtual adapter behind the exported D2XX calls.
#ifndef TOLVANE_SIM_SIMULATION_H
#define TOLVANE_SIM_SIMULATION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d2xx/types.h"
#include "sim/adapters.h"
#include "sim/call-failures.h"
#include "sim/flash-file.h"
#include "sim/frame-faults.h"
#include "sim/link-timing.h"
#include "sim/log.h"
#include "sim/node.h"
#include "sim/reply-line.h"
#include "sim/scenario.h"
#include "sim/system.h"

namespace sim {

/// Simulation ties the pieces together: the adapter table, the nodes behind
/// the adapters (the scenario's one node behind every adapter that has no
/// node or flash file of its own), the line between each and its node, the injected faults and failures,
/// and the log. Building it reads the scenario named by the environment
/// (TOLVANE_VIRTUAL_SCENARIO, the default scenario when unset or empty),
/// opens the log (TOLVANE_VIRTUAL_LOG, else the scenario's `log` line) and
/// logs the load; destroying it logs the unload. A scenario that cannot be
/// read or parsed is reported on standard error and in the log, and leaves
/// no adapters.
///
/// Each operation does the work of one D2XX call and returns its status;
/// pointers are the caller's, as D2XX passes them, and out-parameters are
/// written only on FT_OK. The caller logs the call itself. One thread at a
/// time.
///
/// Across processes: with a scenario file, an open adapter is held through
/// its lock file beside the scenario, so another process that opens it is
/// refused with FT_DEVICE_NOT_OPENED, as a real adapter refuses it.
///
/// With the scenario's `link` line the timed link model runs: the caller
/// brackets every call with `enter` and `leave`, so that the host's real
/// time between calls moves the modelled clock, and reads wait (on that
/// clock, without sleeping) for what a real line and adapter would make
/// them wait. The log then shows modelled times, and its last line but
/// one sums the run up ("link elapsed=..."), with the real time spent
/// inside the calls, the adapter's own work.
class Simulation {
public:
    Simulation();
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    Log& log() { return log_; }

    /// A call begins: the host's time since the last one passes.
    void enter();
    /// A call returns.
    void leave();

    /// Counts one call of `function`; true, with `status` set, when an
    /// injected failure hits it.
    bool injectedFailure(const char* function, FT_STATUS& status);

    /// The number of the next FT_Write call, 1 for the first. Every call
    /// takes one, whatever becomes of it.
    std::uint32_t nextFrameNumber() { return ++frames_; }

    /// "h<n>" for a handle this library gave out, "NULL", else "ptr".
    std::string handleName(FT_HANDLE handle) const;

    FT_STATUS countDevices(DWORD* count);
    /// Copies a listed text into the 64-byte `buffer` and says in `text`
    /// what was copied (without the terminating NUL).
    FT_STATUS listText(DWORD index, DWORD flags, char* buffer, std::string& text);
    FT_STATUS open(int index, FT_HANDLE* handle);
    FT_STATUS openEx(const char* name, DWORD flags, FT_HANDLE* handle);
    /// FT_OpenEx with FT_OPEN_BY_LOCATION: the adapter of that location ID.
    FT_STATUS openAt(std::uint32_t location, FT_HANDLE* handle);
    FT_STATUS close(FT_HANDLE handle);

    /// A set-up call: `change` records its values on the handle's settings
    /// and returns the status.
    template <typename Change>
    FT_STATUS configure(FT_HANDLE handle, Change change) {
        PortSettings* settings = adapters_.settings(numberOf(handle));
        return settings == nullptr ? FT_INVALID_HANDLE : change(*settings);
    }

    FT_STATUS comPort(FT_HANDLE handle, LONG* port);
    FT_STATUS bitMode(FT_HANDLE handle, UCHAR* mode);
    /// Empties what `mask` names; `purged` is the bytes thrown away.
    FT_STATUS purge(FT_HANDLE handle, ULONG mask, std::size_t& purged);

    /// Hands the bytes of FT_Write call number `frame` to the node,
    /// through the fault rules; the node's replies go onto the line.
    FT_STATUS write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* sent,
                    std::uint32_t frame);
    /// Takes up to `wanted` readable bytes off the line into `buffer`.
    FT_STATUS read(FT_HANDLE handle, void* buffer, DWORD wanted, DWORD* got, Bytes& taken);

private:
    void loadScenario();
    std::uint32_t numberOf(FT_HANDLE handle) const;
    FT_STATUS handOut(FT_STATUS status, std::uint32_t number, FT_HANDLE* handle) const;
    /// A node with its flash file and the line from it to the host.
    struct Board {
        FlashFile flash;
        Node node;
        ReplyLine line;
        std::string stateFile;    // the node's state kept between processes; empty: none
        std::uint32_t run = 0;    // this process is the run-th to write to it (0: not yet, or no state)
        bool savedOpen = false;   // the update's state as the file holds it
        Board(const NodeSettings& settings, const std::string& flashFile)
            : node(settings, &flash), stateFile(settings.stateFile) {
            flash.setPath(flashFile);
        }
    };
    /// At this process's first write to the board: its state file read
    /// (an update left open resumed), the count of processes raised.
    void joinState(Board& board);
    /// The state file made to say whether the update is open now.
    void keepState(Board& board);
    /// The board behind an open handle (its adapter's).
    Board& boardOf(std::uint32_t handle);
    bool claim(std::size_t adapter);
    void deliver(Board& board, const Bytes& bytes, const FaultPlan& plan, const PortSettings& settings);
    void putOnLine(Board& board, const Bytes& reply, const FaultEffects& effects, double readable);
    void logFlash(const FlashFile& flash);
    void logLinkTotals();

    Log log_;
    Scenario scenario_;
    std::string scenarioPath_;  // empty for the default scenario: nothing to lock beside
    Adapters adapters_{{}};
    std::vector<std::unique_ptr<Board>> boards_;  // [0]: the scenario's own node
    std::vector<std::size_t> boardOfAdapter_;     // by adapter index
    std::vector<std::unique_ptr<AdapterLock>> locks_;  // by adapter index
    LinkTiming link_;
    std::chrono::steady_clock::time_point lastReturn_;  // of the last call, or the load
    std::chrono::steady_clock::time_point lastEnter_;   // of the call in progress
    double inside_ = 0;  // real microseconds spent inside calls: the adapter's own
    FrameFaults faults_{{}};
    CallFailures failures_{{}};
    std::uint32_t frames_ = 0;
};

}  // namespace sim

#endif  // TOLVANE_SIM_SIMULATION_H
