#include "cli/usage.h"

#include <cstdio>

namespace {
const char versionLine[] = "Tolvane, Version 1.0";
}

void version() {
    std::printf("%s\n", versionLine);
}

void usage(bool full) {
    version();
    std::printf("Copyright (c) 2026 The Tolvane developers\n");
    std::printf("\n");
    if (!full) return;
    std::printf("Usage: Tolvane [options]\n");
    std::printf("\n");
    std::printf("  options:\n");
    std::printf("    -p portname ... FTD2XX Serial Number for Open\n");
    std::printf("    -s          ... FTD2XX Port Scan\n");
    std::printf("    -w filename ... write device (.bin)\n");
    std::printf("    -a address  ... device address (*0 - 65534)\n");
    std::printf("    -d          ... device information\n");
    std::printf("    -h          ... this help\n");
    std::printf("\n");
}
