// Linux: the ports from sysfs (/sys/class/tty), with the USB details of
// each through libserialport, which reads them from sysfs as well. The
// list itself is not libserialport's: its listing opens every legacy 8250
// port to probe it, and a list must open no port.
#include "ports.h"

#include <dirent.h>
#include <libserialport.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace serial {

namespace {

std::string textOf(const char* text) { return text != nullptr ? text : std::string(); }

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

// The /dev/serial/by-id/ link to `device` that fits a D2XX text (63
// characters), the first in name order; empty when there is none.
std::string stablePathOf(const std::string& device) {
    const std::string folder = "/dev/serial/by-id/";
    const std::string real = resolved(device);
    DIR* links = opendir(folder.c_str());
    if (links == nullptr || real.empty()) {
        if (links != nullptr) closedir(links);
        return std::string();
    }
    std::string found;
    while (const dirent* entry = readdir(links)) {
        const std::string link = folder + entry->d_name;
        if (entry->d_name[0] == '.' || link.size() >= textSize) continue;
        if (resolved(link) == real && (found.empty() || link < found)) found = link;
    }
    closedir(links);
    return found;
}

}  // namespace

std::vector<Port> listPorts() {
    std::vector<Port> ports;
    DIR* ttys = opendir("/sys/class/tty");
    if (ttys == nullptr) return ports;
    while (const dirent* entry = readdir(ttys)) {
        const std::string name = entry->d_name;
        // Only a tty with a device behind it is a port (not a console, a
        // pseudo-terminal or ptmx).
        if (name[0] == '.' || access(("/sys/class/tty/" + name + "/device").c_str(), F_OK) != 0) continue;
        sp_port* port = nullptr;
        if (sp_get_port_by_name(("/dev/" + name).c_str(), &port) != SP_OK) continue;
        // On-board and virtual ports are of other transports.
        if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
            Port listed;
            listed.path = textOf(sp_get_port_name(port));
            listed.serial = textOf(sp_get_port_usb_serial(port));
            listed.product = textOf(sp_get_port_usb_product(port));
            if (listed.product.empty()) listed.product = textOf(sp_get_port_description(port));
            listed.stablePath = stablePathOf(listed.path);
            if (!listed.path.empty()) ports.push_back(listed);
        }
        sp_free_port(port);
    }
    closedir(ttys);
    sortPorts(ports);
    return ports;
}

}  // namespace serial
