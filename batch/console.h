// The console: whether standard output is a terminal and how tall, its
// bell, the command line as the system gives it, the host's name and the
// clock of the records. One
// source file per system (console-posix.cc, console-win32.cc).
#ifndef TOLVANE_BATCH_CONSOLE_H
#define TOLVANE_BATCH_CONSOLE_H

#include <string>
#include <vector>

namespace batch {

/// Whether standard output is a terminal (a console on Windows) that
/// takes the escape sequences of an in-place display; turns them on where
/// the console needs it.
bool outputIsTerminal();

/// The rows and columns of the terminal (console window) that standard
/// output is on; 0 for what cannot be told.
void terminalSize(int& rows, int& columns);

/// The command line as UTF-8 words (on Windows from the wide command
/// line, which has every character).
std::vector<std::string> commandLine(int argc, char** argv);

/// The host's name (UTF-8); empty when the system does not tell it.
std::string hostName();

/// Rings the terminal's bell `times` times: on standard output when it is
/// a terminal, else on the controlling terminal (/dev/tty, CONOUT$) when
/// there is one, else nowhere. Standard output's buffer is flushed first
/// by the caller.
void ringBell(unsigned times);

/// The current time in UTC, as "2026-12-24T20:55:01Z".
std::string utcNow();

}  // namespace batch

#endif  // TOLVANE_BATCH_CONSOLE_H
