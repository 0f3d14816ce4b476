// Drives one port through the serial-port library's own D2XX calls, for
// wine-com.sh, which reads the line back through the pseudo-terminal
// behind the port:
//
//   line-probe LIBRARY PORT SETTING
//   line-probe --cases         (the names of the cases of line-cases.h)
//
// opens PORT with FT_OpenEx, prints its COM port number, makes SETTING
// (case:NAME: the calls of that case of line-cases.h, printing "line"
// and the line the terminal must show, and each call that answered other
// than the case says; 115200: that rate; timeout: a 10-byte read with a
// 300 ms time-out and nothing coming, printing how long it took and what
// came) and prints "ready". It closes the port when a line (or the end)
// comes on standard input, and prints "closed".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "d2xx/d2xx.h"
#include "line-cases.h"
#include "platform/platform.h"

namespace {

template <typename EntryPoint>
EntryPoint entry(platform::Library library, const char* name) {
    return reinterpret_cast<EntryPoint>(platform::findSymbol(library, name));
}

// The entry points that the cases call, by their names.
struct Entries {
    explicit Entries(platform::Library library) : library_(library) {}
    platform::Library library_;
#define ENTRY(name) decltype(&::name) name = entry<decltype(&::name)>(library_, #name);
    ENTRY(FT_SetBaudRate)
    ENTRY(FT_SetDivisor)
    ENTRY(FT_SetDataCharacteristics)
    ENTRY(FT_SetFlowControl)
    ENTRY(FT_SetDtr)
    ENTRY(FT_ClrDtr)
    ENTRY(FT_SetRts)
    ENTRY(FT_ClrRts)
    ENTRY(FT_SetLatencyTimer)
#undef ENTRY
};

int fail(const char* what, FT_STATUS status) {
    std::printf("%s: %u\n", what, static_cast<unsigned>(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--cases") == 0) {
        for (const linecases::Case& c : linecases::cases()) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: line-probe LIBRARY PORT SETTING\n");
        return 2;
    }
    const platform::Library library = platform::loadLibrary(argv[1]);
    if (library == nullptr) return fail("library not loaded", 0);
    const auto openEx = entry<decltype(&::FT_OpenEx)>(library, "FT_OpenEx");
    const auto close = entry<decltype(&::FT_Close)>(library, "FT_Close");
    const auto comPort = entry<decltype(&::FT_GetComPortNumber)>(library, "FT_GetComPortNumber");
    const auto rate = entry<decltype(&::FT_SetBaudRate)>(library, "FT_SetBaudRate");
    const auto timeouts = entry<decltype(&::FT_SetTimeouts)>(library, "FT_SetTimeouts");
    const auto read = entry<decltype(&::FT_Read)>(library, "FT_Read");

    FT_HANDLE handle = nullptr;
    FT_STATUS status = openEx(argv[2], FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK) return fail("FT_OpenEx", status);
    LONG number = -1;
    status = comPort(handle, &number);
    std::printf("com %d (%u)\n", static_cast<int>(number), static_cast<unsigned>(status));

    const std::string setting = argv[3];
    if (setting.compare(0, 5, "case:") == 0) {
        const linecases::Case* found = linecases::find(setting.substr(5));
        if (found == nullptr) return fail("no such case", 0);
        const Entries d2xx(library);
        std::size_t number = 0;
        for (const linecases::Step& step : found->steps) {
            ++number;
            const FT_STATUS answered = linecases::run(d2xx, handle, step);
            if (answered != step.status)
                std::printf("call %u answered %u, not %u\n", static_cast<unsigned>(number),
                            static_cast<unsigned>(answered), static_cast<unsigned>(step.status));
        }
        std::printf("line %s\n", found->line);
        status = FT_OK;
    } else if (setting == "115200") {
        status = rate(handle, 115200);
    } else if (setting == "timeout") {
        timeouts(handle, 300, 300);
        unsigned char buffer[10];
        DWORD got = 99;
        const auto start = std::chrono::steady_clock::now();
        status = read(handle, buffer, sizeof(buffer), &got);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("read %u bytes in %s 290 ms\n", static_cast<unsigned>(got), took.count() >= 290 ? "at least" : "under");
    } else {
        return fail("no such setting", 0);
    }
    std::printf("%s: %u\nready\n", setting.c_str(), static_cast<unsigned>(status));
    std::fflush(stdout);

    char line[16];
    if (std::fgets(line, sizeof(line), stdin) == nullptr) line[0] = '\0';
    status = close(handle);
    std::printf("closed: %u\n", static_cast<unsigned>(status));
    platform::freeLibrary(library);
    return 0;
}
