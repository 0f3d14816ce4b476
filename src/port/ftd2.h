// FTD2 owns the program's one connection to the USB-serial adapter.
#ifndef TOLVANE_FTD2_H
#define TOLVANE_FTD2_H

#include <cstdint>
#include <string>

#include "d2xx/d2xx.h"

/// FTD2 is the serial port. For as long as it exists it keeps the D2XX
/// library bound: the constructor loads it and the destructor closes a
/// handle still open and unloads it. `open` resolves a port name to an
/// adapter, opens it and sets the line up for the node's loader; the
/// protocol engine then reads and writes through `handle` directly.
/// `open` is meant to be called once, on a closed port.
class FTD2 {
public:
    /// Line speed.
    enum SPEED { SPEED_1M };
    /// Character format.
    enum MODE { MODE_8N1 };
    /// Flow control and modem lines.
    enum FLOW { FLOW_NONE_RTS_DTR };

    FTD2();
    virtual ~FTD2();

    /// Opens the adapter named by `name`: a decimal device index (empty
    /// means 0), "COM" and a port number (prefix in any case), "usb:" and
    /// a USB port as the system names it ("usb:1-1.4", see
    /// platform/usb-adapters.h), or a serial number; then sets the line
    /// up. False when no device could be opened,
    /// or when the library answered the first set-up call with
    /// FT_DEVICE_NOT_OPENED (its device, opened only then, is held).
    bool open(const char* name, SPEED speed, MODE mode, FLOW flow, unsigned int timeout);

    /// Closes the handle if one is open.
    void close();

    /// The COM port number of the device at `index`, opened just long
    /// enough to ask; negative when it does not open or has no COM port.
    /// When `unnumbered` is given, it tells whether the device opened on a
    /// library that has no COM port numbers at all: FT_GetComPortNumber
    /// answered FT_NOT_SUPPORTED, as FTDI's libraries for Linux and macOS
    /// do, or the library lacks it. The port number is negative then too.
    static LONG comPortOf(int index, bool* unnumbered = nullptr);

    FT_HANDLE handle;
    std::uint8_t pinMask;
    /// Why the last `open` found nothing to open, when the system told
    /// (a USB port with no device); empty otherwise.
    std::string openProblem;
    /// The read and write time-out that `open` set, in milliseconds.
    unsigned int timeout;
    /// What the library answered to the line speed and to the latency
    /// timer at `open` (FT_OK until then). Neither result changes the
    /// run; a front end may warn of one.
    FT_STATUS speedResult;
    FT_STATUS latencyResult;
    /// The latency timer `open` asks for, in milliseconds.
    static const UCHAR latencyTimer = 2;

private:
    bool setUpLine(SPEED speed, MODE mode, FLOW flow, unsigned int timeout);
};

#endif  // TOLVANE_FTD2_H
