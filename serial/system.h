// What differs between the POSIX systems' serial drivers, behind one
// interface for terminal-posix.cc: line rates that the terminal interface
// has no constant for, and the rate a driver really set; mark and space
// parity; saving and restoring a line exactly; the USB adapter's latency;
// one wait for the descriptor (the deadline around it is
// terminal-posix.cc's); and what shows that another program holds a port.
// One file per system (system-linux.cc, system-macos.cc).
#ifndef TOLVANE_SERIAL_SYSTEM_H
#define TOLVANE_SERIAL_SYSTEM_H

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "d2xx/types.h"

namespace serial {
namespace system {

/// Sets the line to `settings` and `baud` at once. FT_OK;
/// FT_INVALID_BAUD_RATE when the driver cannot take that rate;
/// FT_IO_ERROR when it refuses the settings.
FT_STATUS applyLine(int fd, termios settings, ULONG baud);

/// The rate the driver says it set, after `asked` was applied (USB serial
/// drivers report the rate they really set); 0 where it does not say.
ULONG rateOf(int fd, ULONG asked);

/// Sets mark (or space) parity on `settings`; false where the system has
/// no such setting.
bool setStickParity(termios& settings, bool mark);

/// Takes mark and space parity off `settings`, so that PARENB and PARODD
/// mean odd and even again.
void clearStickParity(termios& settings);

/// Whether `settings` have mark or space parity (PARODD then says which).
bool hasStickParity(const termios& settings);

/// A line's settings as found, for restoreLine to put back exactly: on
/// Linux a termios2 (its rates as numbers, one without B constant
/// included) where the terminal layer answers TCGETS2, else a termios; on
/// macOS a termios, whose rates are numbers already.
struct SavedLine {
    alignas(8) unsigned char bytes[128];
};

/// Reads the line's settings into `saved`; false when it cannot.
bool saveLine(int fd, SavedLine& saved);

/// Puts back what saveLine read.
void restoreLine(int fd, const SavedLine& saved);

/// What setLatency changed on the port, so that it can be put back.
struct SavedLatency {
    enum class Kind { Nothing, Timer, LowLatency };
    Kind kind = Kind::Nothing;
    unsigned int timer = 0;  // the latency timer's value before (Timer)
};

/// Makes the adapter behind `path` hand on short replies after about
/// `milliseconds`: on Linux, for a port of the ftdi_sio driver, its
/// latency timer where it may be written, else the driver's low-latency
/// mode (1 ms). FT_NOT_SUPPORTED where neither can be done. The first
/// change it makes is recorded in `saved` (left alone when it already
/// records one).
FT_STATUS setLatency(int fd, const std::string& path, UCHAR milliseconds, SavedLatency& saved);

/// Undoes what `saved` records.
void restoreLatency(int fd, const std::string& path, const SavedLatency& saved);

/// Sets (`enabled`) or clears the event character of the adapter behind
/// the tty `path`: on Linux, for an FTDI chip that ftdi_sio serves, through
/// its usbfs node (usb-event-linux.cc). False where that cannot be done
/// (macOS: never).
bool setEventCharacter(const std::string& path, unsigned char event, bool enabled);

enum class Wait { Ready, TimedOut, Failed, Interrupted };

/// Waits once until `fd` may be read (or written, `forWriting`), at most
/// `microseconds` (without limit when negative); it may wake a little
/// early. A hang-up or error of the device is a failure; a signal ends it
/// as Interrupted.
Wait waitOnce(int fd, bool forWriting, long long microseconds);

/// Whether the terminal's exclusive flag (TIOCEXCL) is set, where the
/// system lets it be read.
bool exclusiveFlagSet(int fd);

/// A process other than this one that has the device `device` (a st_rdev)
/// open, as far as this process may look into other processes (all of
/// them for root, its user's own otherwise); 0 when none is seen.
pid_t otherProcessWith(dev_t device);

/// Whether this process has the device open on a descriptor other than
/// `except`.
bool thisProcessHas(dev_t device, int except);

/// A process's command name ("minicom"); empty where it cannot be read.
std::string processName(pid_t pid);

/// The process that holds an flock on the file `inode` of the file system
/// `fileSystem` (a st_dev and st_ino); 0 where the system does not say.
pid_t flockHolder(dev_t fileSystem, ino_t inode);

/// The device number of this process's controlling terminal; false when
/// it has none, or the system does not say.
bool controllingTerminal(dev_t& device);

/// Whether the character device `device` is known, without opening it, to
/// be no terminal; `kind` then says what it is ("mem"). False when it is a
/// terminal or the system does not say.
bool knownNotTerminal(dev_t device, std::string& kind);

/// How a user joins `group` on this system, as a command to run.
std::string joinGroupHint(const std::string& group);

/// The folders where programs leave UUCP lock files (LCK..ttyUSB0).
const char* const* lockFolders();

}  // namespace system
}  // namespace serial

#endif  // TOLVANE_SERIAL_SYSTEM_H
