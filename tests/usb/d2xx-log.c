/* A D2XX library in front of another that logs each call the program makes,
 * with its status and, for reads and writes, the byte counts and the time
 * taken, so that a trial shows which call answered what.
 *
 *   cc -shared -fPIC -o d2xx-log.so tests/usb/d2xx-log.c -ldl
 *   TOLVANE_D2XX=d2xx-log.so D2XX_LOG_LIBRARY=/path/libftd2xx.so D2XX_LOG=calls.txt tolvane ...
 *
 * Every D2XX argument is an integer or a pointer, so on x86-64 each call is
 * passed on with six register-sized arguments, whatever its own count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef unsigned long (*call_t)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

static void* library;
static FILE* out;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static call_t find(const char* name) {
    if (library == NULL) {
        const char* path = getenv("D2XX_LOG_LIBRARY");
        library = dlopen(path ? path : "libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
        const char* log = getenv("D2XX_LOG");
        out = log ? fopen(log, "a") : stderr;
        if (out != stderr) setvbuf(out, NULL, _IOLBF, 0);
        if (library == NULL) {
            fprintf(out, "d2xx-log: %s\n", dlerror());
            exit(3);
        }
    }
    return (call_t)dlsym(library, name);
}

#define FORWARD(name)                                                                              \
    unsigned long name(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f) { \
        static call_t real;                                                                        \
        if (real == NULL) real = find(#name);                                                      \
        double start = now();                                                                      \
        unsigned long status = real(a, b, c, d, e, f);                                             \
        report(#name, a, b, c, d, status, now() - start);                                          \
        return status;                                                                             \
    }

static void report(const char* name, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, unsigned long status,
                   double took) {
    static double first;
    if (first == 0) first = now() - took;
    fprintf(out, "%9.3f %-26s", now() - first - took, name);
    if (name[3] == 'R' && name[4] == 'e' && name[5] == 'a' && name[6] == 'd')
        fprintf(out, " asked %lu got %u", (unsigned long)c, d ? *(uint32_t*)d : 0);
    else if (name[3] == 'W' && name[4] == 'r')
        fprintf(out, " gave %lu took %u", (unsigned long)c, d ? *(uint32_t*)d : 0);
    else
        fprintf(out, " %#lx %#lx", (unsigned long)b, (unsigned long)c);
    (void)a;
    fprintf(out, " -> %lu (%.3f s)\n", status, took);
}

FORWARD(FT_Close)
FORWARD(FT_ClrDtr)
FORWARD(FT_ClrRts)
FORWARD(FT_GetBitMode)
FORWARD(FT_GetComPortNumber)
FORWARD(FT_ListDevices)
FORWARD(FT_Open)
FORWARD(FT_OpenEx)
FORWARD(FT_Purge)
FORWARD(FT_Read)
FORWARD(FT_SetBaudRate)
FORWARD(FT_SetBitMode)
FORWARD(FT_SetChars)
FORWARD(FT_SetDataCharacteristics)
FORWARD(FT_SetDivisor)
FORWARD(FT_SetDtr)
FORWARD(FT_SetFlowControl)
FORWARD(FT_SetLatencyTimer)
FORWARD(FT_SetRts)
FORWARD(FT_SetTimeouts)
FORWARD(FT_Write)
