// Starting the program afresh inside one fuzzing process.
#ifndef TOLVANE_FUZZ_RESTART_H
#define TOLVANE_FUZZ_RESTART_H

#include <cstring>

#include "cli/device.h"
#include "d2xx/d2xx.h"
#include "fake-adapter.h"
#include "protocol/crc32.h"

namespace fuzz {

/// Puts the program's global state back to how a new process finds it:
/// the port closed, the fake library set up as `setup` says and loaded (or
/// not) through FT_Initialise, `device`'s engine fields at their start
/// values, and the CRC register begun. The fake node is the caller's to
/// reset, since what it plays comes from the input. Kept in this header so
/// that only the targets that run `device` link it: its construction loads
/// the library.
inline void restartProgram(const fake::Setup& setup) {
    device.close();
    FT_Finalise();
    fake::adapter().reset(setup);
    FT_Initialise();
    device.address = 0;
    device.bootloader = false;
    std::memset(device.rx, 0, sizeof device.rx);
    CRC32::begin();
}

}  // namespace fuzz

#endif  // TOLVANE_FUZZ_RESTART_H
