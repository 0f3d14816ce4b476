// Invariant checks of the fuzz targets.
#ifndef TOLVANE_FUZZ_CHECK_H
#define TOLVANE_FUZZ_CHECK_H

namespace fuzz {

/// Prints which invariant broke and where, then traps, so that libFuzzer
/// keeps the input as a crash. Never returns.
[[noreturn]] void fail(const char* what, const char* file, int line);

}  // namespace fuzz

/// Stops the run when `condition` does not hold; `what` names the invariant.
#define FUZZ_CHECK(condition, what) \
    ((condition) ? static_cast<void>(0) : ::fuzz::fail(what, __FILE__, __LINE__))

#endif  // TOLVANE_FUZZ_CHECK_H
