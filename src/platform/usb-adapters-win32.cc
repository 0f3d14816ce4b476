// Windows: the causes of an empty scan, and the USB devices and their
// ports from SetupAPI. FTDI's library there reaches every adapter that its
// own driver serves, so a device that did not open gets no note beyond the
// scan's own. A USB device's port is named from its location path
// (usb-location.h); its COM ports are those of the Ports class nodes
// below it.
#include "platform/usb-adapters.h"

#include <windows.h>
// The property keys and the Ports class defined here, not only declared.
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <vector>

#include "platform/usb-location.h"
#include "platform/utf16.h"

namespace platform {

const char* noAdapterCauses(bool serialLibrary) {
    if (serialLibrary) return "the system lists no COM port: none is plugged in, or its driver is not installed";
    return "FTDI's D2XX driver may not be installed for the adapter, or it is not an FTDI adapter "
           "(TOLVANE_D2XX=serial drives any COM port), or none is plugged in";
}

std::vector<std::string> unopenableAdapters(const std::string&, const std::string&) {
    return {};
}

namespace {

// A string or string-list property of a device, as wide characters with
// their terminating NULs; empty when the device has none of that type.
std::vector<wchar_t> textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key, DEVPROPTYPE wanted) {
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &device, &key, &type, nullptr, 0, &size, 0);
    if (type != wanted || size < sizeof(wchar_t)) return {};
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<PBYTE>(text.data()),
                                   static_cast<DWORD>(text.size() * sizeof(wchar_t)), &size, 0))
        return {};
    return text;
}

std::string stringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
    const std::vector<wchar_t> text = textProperty(set, device, key, DEVPROP_TYPE_STRING);
    return text.empty() ? std::string() : utf8OfWide(text.data());
}

// Each string of a REG_MULTI_SZ-like list, which an empty one ends.
std::vector<std::string> stringListProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
    const std::vector<wchar_t> list = textProperty(set, device, key, DEVPROP_TYPE_STRING_LIST);
    std::vector<std::string> strings;
    for (std::size_t at = 0; at < list.size() && list[at] != L'\0';) {
        const std::wstring one(list.data() + at);
        strings.push_back(utf8OfWide(one));
        at += one.size() + 1;
    }
    return strings;
}

// A COM port node's name ("COM3"), the PortName in its device key.
std::string portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::string();
    wchar_t name[64] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof(wchar_t);
    const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? utf8OfWide(name) : std::string();
}

// Every present device node, with what usbDevicesOfNodes needs of it.
std::vector<DeviceNode> presentNodes() {
    std::vector<DeviceNode> nodes;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return nodes;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        wchar_t id[512] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, id, sizeof id / sizeof id[0] - 1, nullptr)) continue;
        DeviceNode node;
        node.instanceId = utf8OfWide(id);
        node.parentId = stringProperty(set, device, DEVPKEY_Device_Parent);
        node.locationPaths = stringListProperty(set, device, DEVPKEY_Device_LocationPaths);
        if (IsEqualGUID(device.ClassGuid, GUID_DEVCLASS_PORTS)) node.comPort = portNameOf(set, device);
        nodes.push_back(node);
    }
    SetupDiDestroyDeviceInfoList(set);
    return nodes;
}

}  // namespace

std::vector<UsbDevice> listUsbDevices(const std::string&) {
    return usbDevicesOfNodes(presentNodes());
}

bool findUsbPort(const std::string& root, const std::string& port, UsbPort& found, std::string& why) {
    std::string path;
    if (!locationPathOfUsbPort(port, path)) {
        why = "\"" + port + "\" is no USB port name (such as 0.1400.0-1.4: PCI root, PCI devices, USB root, "
              "then root port and hub ports)";
        return false;
    }
    // The name as listUsbDevices gives it, hex digits in capitals.
    const std::string name = usbPortOfLocationPath(path);
    for (const UsbDevice& device : listUsbDevices(root)) {
        if (device.port != name) continue;
        found.location = 0;
        found.tty = device.ttys.empty() ? std::string() : device.ttys.front();
        return true;
    }
    why = "no USB device at port " + port;
    return false;
}

bool isUsbPortName(const std::string& port) {
    std::string path;
    return locationPathOfUsbPort(port, path);
}

}  // namespace platform
