// The slot file (--slots): a name for each USB port of the bench, so that
// an operator knows a board by the place it sits in ("A1") rather than by
// a serial number that clones share.
#ifndef TOLVANE_BATCH_SLOTS_H
#define TOLVANE_BATCH_SLOTS_H

#include <string>
#include <vector>

namespace batch {

class Slots {
public:
    struct Slot {
        std::string name;     // "A1"
        std::string usbPort;  // "1-1.1", without "usb:"
    };

    /// Reads a slot file's text: one "NAME USB-PORT" a line, blanks
    /// around and between, "#" at the start of a line or after a blank
    /// beginning a comment, blank lines. A USB port may be written
    /// "usb:1-1.1". `isUsbPort` tells a USB port name of this system.
    /// False with `problem` ("line 3: ...") at the first bad line: not two
    /// words, a name or a port given twice, a port that is no USB port
    /// name, a name that reads as another USB port.
    bool read(const std::string& text, bool (*isUsbPort)(const std::string&), std::string& problem);

    /// The USB port of the slot named `name`; empty when no slot has that name.
    std::string portOf(const std::string& name) const;
    /// The slot of a board at `usbPort`: its name in the file, else the
    /// port itself; empty for a board without a USB port.
    std::string slotOf(const std::string& usbPort) const;

    const std::vector<Slot>& all() const { return slots_; }

private:
    std::vector<Slot> slots_;
};

/// The USB port that `given` (a -p value) names: "usb:1-1.4" or "1-1.4"
/// gives "1-1.4"; empty when it names none (it is a name of another kind).
std::string usbPortNamed(const std::string& given, bool (*isUsbPort)(const std::string&));

}  // namespace batch

#endif  // TOLVANE_BATCH_SLOTS_H
