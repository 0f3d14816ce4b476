#include "cli/reasons.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void tell(const char* format, ...) {
    std::fflush(stdout);  // so that a shared terminal shows the lines in order
    std::fputs("tolvane: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

bool outputLost(const char*& why) {
    // Each line went out when it was printed, so the failed write that set
    // the stream's error is the last one that failed, and errno still
    // tells why.
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return false;
    if (error == EPIPE) return false;
    why = error != 0 ? std::strerror(error) : "write error";
    return true;
}
