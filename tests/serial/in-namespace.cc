// Runs a program in a private mount namespace whose /sys, /dev and
// /run/lock are folders laid out by a test, so that the serial ports of a
// machine without USB serial adapters can be made up: sysfs entries that
// name a USB serial driver, and pseudo-terminal slaves bind-mounted as the
// device nodes.
//
//   in-namespace ROOT [NAME=DEVICE]... -- PROGRAM [ARGUMENT]...
//
// ROOT holds sys/, dev/ and lock/. Each NAME=DEVICE bind-mounts DEVICE
// (a /dev/pts/N) on ROOT/dev/NAME, an empty file that the test made. The
// real /dev/null and /dev/pts are mounted into ROOT/dev as well. Nothing
// outside the namespace changes. Exit status 77, with the reason on
// standard error, when the system refuses the namespace or a mount (no
// root, or a kernel or container that forbids them); 127 when PROGRAM
// cannot be started.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int refused = 77;

bool bind(const std::string& from, const std::string& to, unsigned long more = 0) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | more, nullptr) == 0) return true;
    std::fprintf(stderr, "in-namespace: mount %s on %s: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: in-namespace ROOT [NAME=DEVICE]... -- PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    const std::string root = argv[1];
    int next = 2;
    std::vector<std::pair<std::string, std::string>> devices;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
        const std::string mapping = argv[next];
        const std::size_t equals = mapping.find('=');
        if (equals == std::string::npos) return 2;
        devices.emplace_back(mapping.substr(0, equals), mapping.substr(equals + 1));
    }
    if (next + 1 >= argc) return 2;

    if (unshare(CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "in-namespace: unshare(CLONE_NEWNS): %s\n", std::strerror(errno));
        return refused;
    }
    // Nothing mounted here reaches the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "in-namespace: making / private: %s\n", std::strerror(errno));
        return refused;
    }
    for (const auto& device : devices)
        if (!bind(device.second, root + "/dev/" + device.first)) return refused;
    if (!bind("/dev/null", root + "/dev/null") || !bind("/dev/pts", root + "/dev/pts") ||
        !bind(root + "/sys", "/sys", MS_REC) || !bind(root + "/dev", "/dev", MS_REC) ||
        !bind(root + "/lock", "/run/lock"))
        return refused;
    execvp(argv[next + 1], argv + next + 1);
    std::fprintf(stderr, "in-namespace: %s: %s\n", argv[next + 1], std::strerror(errno));
    return 127;
}
