// The commands that run on the open port: the chip report (-d) and the
// write command (-w).
#ifndef TOLVANE_COMMANDS_H
#define TOLVANE_COMMANDS_H

#include "protocol/tolvane.h"

/// Asks the node behind `device` for its chip and prints one line: the
/// chip's name, flash, RAM and type, or the failure's message. Returns the
/// query's result.
Tolvane::STATUS chipInfo();

/// Writes the image file at `path` to the node behind `device`: asks for
/// the chip, announces the write, checks the file against the chip (a
/// position that can be set and told, header word, size limit, loader-image
/// rule), transfers it, and reports the result through exactly one
/// programEnd. Returns that result.
Tolvane::STATUS writeImage(const char* path);

#endif  // TOLVANE_COMMANDS_H
