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

/// Whether `given` (a -p value) names this adapter in a way that tolvane
/// -p takes: its index (decimal), its COM port ("com3" in any case, or
/// "\\\\.\\COM3"), its serial number, or a path that is its listed
/// serial number (the serial-port library lists a by-id path or a device
/// path for a port without a USB serial number) or the same file.
/// `samePath` tells whether two paths name one file.
bool namesAdapter(const Listed& entry, const std::string& given,
                  bool (*samePath)(const std::string&, const std::string&));

/// Whether `given` is a path (a device's node) rather than a name the
/// scan can list.
bool isPath(const std::string& given);

/// The last line of a scan that says something (not the banner), for
/// "no boards found: ..."; the output's first, then standard error's.
std::string scanLastWords(const std::string& output, const std::string& error);

/// The adapters of a scan's output, in its order; other lines (the banner)
/// are passed over.
std::vector<Listed> parseScan(const std::string& output);

}  // namespace batch

#endif  // TOLVANE_BATCH_SCAN_H
