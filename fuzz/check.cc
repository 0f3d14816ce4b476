/*
 * Writes the broken invariant to stderr and flushes it before the trap ends the process.
 */
#include "check.h"

#include <cstdio>

namespace fuzz {

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "\ntolvane fuzz: invariant broken: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    __builtin_trap();
}

}  // namespace fuzz
