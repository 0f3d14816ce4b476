#include "batch/console.h"

#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace batch {

bool outputIsTerminal() {
    return ::isatty(1) == 1;
}

void terminalSize(int& rows, int& columns) {
    struct winsize size = {};
    const bool told = ::ioctl(1, TIOCGWINSZ, &size) == 0;
    rows = told ? size.ws_row : 0;
    columns = told ? size.ws_col : 0;
}

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string hostName() {
    char name[256] = {};  // host names are at most 255 bytes
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

void ringBell(unsigned times) {
    const std::string bells(times, '\a');
    if (::isatty(1) == 1) {
        (void)!::write(1, bells.data(), bells.size());
        return;
    }
    // Opened once, at the first bell; without a controlling terminal the
    // open fails and the bell stays silent.
    static const int terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) (void)!::write(terminal, bells.data(), bells.size());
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
