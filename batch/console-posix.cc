#include "batch/console.h"

#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace batch {

bool outputIsTerminal() {
    return ::isatty(1) == 1;
}

int terminalRows() {
    struct winsize size = {};
    return ::ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace batch
