// The table of virtual adapters and the handles opened on them.
#ifndef TOLVANE_SIM_ADAPTERS_H
#define TOLVANE_SIM_ADAPTERS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d2xx/types.h"

namespace sim {

/// One attached adapter as the scenario describes it.
struct AdapterSettings {
    std::string serial;
    std::string description;
    bool hasComPort = false;
    LONG comPort = -1;
    FT_STATUS openStatus = FT_OK;  // what opening it returns
    std::uint32_t location = 0;    // the location ID FT_OpenEx opens it by; 0: none
};

/// What the set-up calls last asked of one handle. The timed link model
/// reads the line rate, the character format, the read time-out, the
/// latency timer and the event character; the rest is kept for the log's
/// reader.
struct PortSettings {
    ULONG baudRate = 9600;
    USHORT divisor = 0;
    ULONG lineRate = 9600;  // baud, from the last FT_SetBaudRate or FT_SetDivisor
    UCHAR wordLength = 8;
    UCHAR stopBits = 0;
    UCHAR parity = 0;
    USHORT flowControl = 0;
    UCHAR xon = 0x11;
    UCHAR xoff = 0x13;
    bool dtr = false;
    bool rts = false;
    ULONG readTimeout = 0;
    ULONG writeTimeout = 0;
    UCHAR bitMask = 0;
    UCHAR bitMode = 0;
    UCHAR latencyTimer = 16;
    UCHAR eventChar = 0;
    UCHAR eventCharEnabled = 0;
    UCHAR errorChar = 0;
    UCHAR errorCharEnabled = 0;
};

/// Adapters lists the adapters in index order and hands out handles.
/// Handles are numbered from 1 in the order they are opened, and a number
/// is never given out twice. An adapter is open on at most one handle at
/// a time: opening it again before closing answers FT_DEVICE_NOT_OPENED,
/// as a real adapter does.
class Adapters {
public:
    explicit Adapters(std::vector<AdapterSettings> table);

    /// What else an open must win: `claim` is asked after every check of
    /// this table has passed (false: FT_DEVICE_NOT_OPENED, no handle given
    /// out), and `release` is told of each close. The adapter's index.
    void setClaim(std::function<bool(std::size_t)> claim, std::function<void(std::size_t)> release) {
        claim_ = std::move(claim);
        release_ = std::move(release);
    }

    /// The index of the adapter of an open handle; false when not open.
    bool indexOf(std::uint32_t handle, std::size_t& index) const;

    std::size_t count() const { return table_.size(); }

    /// The adapter at `index`; null when there is none.
    const AdapterSettings* at(std::size_t index) const;

    /// Opens the adapter at `index` (FT_OK and `handle` set), or answers
    /// its configured status, FT_DEVICE_NOT_FOUND for an index outside the
    /// table, FT_DEVICE_NOT_OPENED when it is open already.
    FT_STATUS open(std::size_t index, std::uint32_t& handle);
    /// The same for the first adapter whose serial number or description
    /// equals `name`; FT_DEVICE_NOT_FOUND when none does.
    FT_STATUS openBySerial(const std::string& name, std::uint32_t& handle);
    FT_STATUS openByDescription(const std::string& name, std::uint32_t& handle);
    FT_STATUS openByLocation(std::uint32_t location, std::uint32_t& handle);

    /// FT_OK, or FT_INVALID_HANDLE when `handle` is not open.
    FT_STATUS close(std::uint32_t handle);

    /// The settings of an open handle; null when `handle` is not open.
    PortSettings* settings(std::uint32_t handle);
    /// The adapter of an open handle; null when `handle` is not open.
    const AdapterSettings* adapterOf(std::uint32_t handle) const;

    /// The highest handle number given out so far (0 before the first).
    std::uint32_t lastHandle() const { return lastHandle_; }

private:
    struct OpenHandle {
        std::size_t adapter;
        PortSettings settings;
    };

    std::vector<AdapterSettings> table_;
    std::map<std::uint32_t, OpenHandle> open_;
    std::uint32_t lastHandle_ = 0;
    std::function<bool(std::size_t)> claim_;
    std::function<void(std::size_t)> release_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_ADAPTERS_H
