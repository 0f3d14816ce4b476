// Terminal on Windows: each call passed on to the COM port (comm-win32.cc),
// which holds the Win32 side.
#include <utility>

#include "comm-win32.h"
#include "resolve.h"
#include "terminal.h"

namespace serial {

FT_STATUS Terminal::checkFree(const std::string& path, std::string& reason) {
    return CommPort::checkFree(path, reason);
}

// The number in the port's name, COM7 or \\.\COM7, without opening it.
FT_STATUS Terminal::comPortNumber(const std::string& path, LONG& number) {
    const LONG found = comPortNumberOf(path);
    if (found < 0) return FT_NOT_SUPPORTED;
    number = found;
    return FT_OK;
}

FT_STATUS Terminal::open(const std::string& path, std::unique_ptr<Terminal>& opened, std::string& reason) {
    std::unique_ptr<CommPort> port;
    const FT_STATUS status = CommPort::open(path, port, reason);
    if (status != FT_OK) return status;
    opened.reset(new Terminal(std::move(port)));
    return FT_OK;
}

Terminal::Terminal(std::unique_ptr<CommPort> port) : port_(std::move(port)) {}

// The port puts its settings back as it closes.
Terminal::~Terminal() = default;

FT_STATUS Terminal::setBaudRate(ULONG baud) { return port_->setBaudRate(baud, rateTaken); }

FT_STATUS Terminal::setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    return port_->setDataCharacteristics(wordLength, stopBits, parity);
}

FT_STATUS Terminal::setFlowControl(USHORT flowControl) { return port_->setFlowControl(flowControl); }

FT_STATUS Terminal::setModemLine(bool dtr, bool on) { return port_->setModemLine(dtr, on); }

void Terminal::setTimeouts(ULONG readMilliseconds, ULONG writeMilliseconds) {
    port_->setTimeouts(readMilliseconds, writeMilliseconds);
}

FT_STATUS Terminal::read(unsigned char* buffer, DWORD wanted, DWORD& got) { return port_->read(buffer, wanted, got); }

FT_STATUS Terminal::write(const unsigned char* buffer, DWORD size, DWORD& sent) {
    return port_->write(buffer, size, sent);
}

FT_STATUS Terminal::purge(ULONG mask) { return port_->purge(mask); }

FT_STATUS Terminal::setLatencyTimer(UCHAR milliseconds) { return port_->setLatencyTimer(milliseconds); }

}  // namespace serial
