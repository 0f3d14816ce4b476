// Loaded into tolvane-batch for the benchmark (LD_PRELOAD): at its exit,
// appends "<own CPU µs> <children's CPU µs>" (user + system, from
// getrusage, which counts to the microsecond) to the file that
// BATCH_RUSAGE_FILE names.
//
// Built without the C++ runtime (C calls only, linked by the C compiler
// driver), so that measuring adds no library to the process measured; and
// taken out of the environment at the start, so that the tolvane
// processes the batch starts run as they would without it.
#include <sys/resource.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

long long micros(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

bool measured() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const char* name = n > 0 ? strrchr(self, '/') : nullptr;
    return name != nullptr && strcmp(name, "/tolvane-batch") == 0 && getenv("BATCH_RUSAGE_FILE") != nullptr;
}

__attribute__((constructor)) void started() {
    unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void ended() {
    if (!measured()) return;
    rusage own = {};
    rusage children = {};
    getrusage(RUSAGE_SELF, &own);
    getrusage(RUSAGE_CHILDREN, &children);
    if (FILE* out = fopen(getenv("BATCH_RUSAGE_FILE"), "a")) {
        fprintf(out, "%lld %lld\n", micros(own), micros(children));
        fclose(out);
    }
}

}  // namespace
