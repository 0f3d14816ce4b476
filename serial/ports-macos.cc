// macOS: the port list through libserialport, which reads it from IOKit
// and opens no port for it.
#include "ports.h"

#include <libserialport.h>

namespace serial {

namespace {

std::string textOf(const char* text) { return text != nullptr ? text : std::string(); }

}  // namespace

std::vector<Port> listPorts() {
    std::vector<Port> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) return ports;
    for (sp_port** entry = list; *entry != nullptr; ++entry) {
        sp_port* port = *entry;
        // On-board and virtual ports are of other transports.
        if (sp_get_port_transport(port) != SP_TRANSPORT_USB) continue;
        Port listed;
        listed.path = textOf(sp_get_port_name(port));
        if (listed.path.empty()) continue;
        listed.serial = textOf(sp_get_port_usb_serial(port));
        listed.product = textOf(sp_get_port_usb_product(port));
        if (listed.product.empty()) listed.product = textOf(sp_get_port_description(port));
        ports.push_back(listed);
    }
    sp_free_port_list(list);
    sortPorts(ports);
    return ports;
}

}  // namespace serial
