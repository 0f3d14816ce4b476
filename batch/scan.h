// The adapters that `tolvane -s` lists, read from its output.
#ifndef TOLVANE_BATCH_SCAN_H
#define TOLVANE_BATCH_SCAN_H

#include <string>
#include <vector>

namespace batch {

/// One "Device-<n>: ..." line of the scan.
struct Listed {
    int index = 0;
    bool opened = false;     // false: "-- Open failure --"
    std::string port;        // "COM3", or "(null)"
    std::string serial;      // or "(null)"
    std::string description;
    /// The name to give tolvane -p for this adapter: its serial number,
    /// unless that would be read as something else (empty, "(null)", all
    /// digits: an index; "COM" and digits: a COM port), then its COM port,
    /// else its index.
    std::string name() const;
};

/// The adapters of a scan's output, in its order; other lines (the banner)
/// are passed over.
std::vector<Listed> parseScan(const std::string& output);

}  // namespace batch

#endif  // TOLVANE_BATCH_SCAN_H
