// A private folder for the files that a target writes.
#ifndef TOLVANE_FUZZ_SCRATCH_H
#define TOLVANE_FUZZ_SCRATCH_H

#include <string>

#include "wire.h"

namespace fuzz {

/// The path of `name` in this process's own temporary folder, made on first
/// use and removed at exit.
std::string scratchPath(const std::string& name);

/// Writes `bytes` to `path`, replacing what was there.
void writeFile(const std::string& path, const wire::Bytes& bytes);

}  // namespace fuzz

#endif  // TOLVANE_FUZZ_SCRATCH_H
