// Starting the program afresh inside one fuzzing process.
#ifndef TOLVANE_FUZZ_RESTART_H
#define TOLVANE_FUZZ_RESTART_H

#include <new>

#include "cli/device.h"
#include "fake-adapter.h"
#include "protocol/crc32.h"

namespace fuzz {

/// Puts the program's global state back to how a new process finds it:
/// `device` destroyed as at exit (the port closed, the library unloaded)
/// and built afresh as before main, so every engine field is at its start
/// value, with the fake library set up as `setup` says and loaded (or not)
/// by the construction; and the CRC register begun. The fake node is the
/// caller's to reset, since what it plays comes from the input. Kept in
/// this header so that only the targets that run `device` link it: its
/// construction loads the library.
inline void restartProgram(const fake::Setup& setup) {
    device.~Device();
    fake::adapter().reset(setup);
    new (&device) Device();
    CRC32::begin();
}

}  // namespace fuzz

#endif  // TOLVANE_FUZZ_RESTART_H
