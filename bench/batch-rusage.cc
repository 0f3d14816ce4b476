// Loaded into tolvane-batch for the benchmark (LD_PRELOAD): at its exit,
// appends "<own CPU µs> <children's CPU µs>" (user + system, from
// getrusage, which counts to the microsecond) to the file that
// BATCH_RUSAGE_FILE names. The tolvane processes it starts inherit the
// preload and write nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long micros(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

struct AtExit {
    ~AtExit() {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        const char* name = n > 0 ? std::strrchr(self, '/') : nullptr;
        const char* file = std::getenv("BATCH_RUSAGE_FILE");
        if (name == nullptr || std::strcmp(name, "/tolvane-batch") != 0 || file == nullptr) return;
        rusage own = {};
        rusage children = {};
        getrusage(RUSAGE_SELF, &own);
        getrusage(RUSAGE_CHILDREN, &children);
        if (std::FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%lld %lld\n", micros(own), micros(children));
            std::fclose(out);
        }
    }
} atExit;

}  // namespace
