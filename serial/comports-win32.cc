// The system's COM ports through SetupAPI and the configuration manager,
// with the registry and the DOS device names where SetupAPI knows none.
// Nothing here opens a port.
#include "comports-win32.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <cwchar>

#include "platform/utf16.h"
#include "resolve.h"

namespace serial {

namespace {

// The COM port device interface class (ntddser.h, which MinGW's headers
// cannot include on their own).
DEFINE_GUID(comPortInterface, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73);

std::string utf8Of(const wchar_t* text) {
    return platform::utf8OfWide(text);
}

// The Ports class also holds printer ports: only COM port names count.
bool isComName(const wchar_t* name) {
    return isComPortName(utf8Of(name));
}

void addPort(std::vector<ComPort>& ports, ComPort port) {
    for (const ComPort& known : ports)
        if (_stricmp(known.name.c_str(), port.name.c_str()) == 0) return;
    ports.push_back(std::move(port));
}

std::string registryText(HKEY key, const wchar_t* value) {
    wchar_t text[256] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::string();
    return isComName(text) ? utf8Of(text) : std::string();
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                           sizeof(text) - sizeof(wchar_t), nullptr))
        return std::string();
    return utf8Of(text);
}

// The device's instance ID and those of its parents, nearest first: the
// USB serial number is in the USB device's, which may be a parent of the
// port's (a composite device, a multi-port chip).
std::vector<std::string> instanceIdsOf(DEVINST instance) {
    std::vector<std::string> ids;
    for (int depth = 0; depth < 4; ++depth) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
        ids.push_back(utf8Of(id));
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) break;
        instance = parent;
    }
    return ids;
}

void addSetupPorts(std::vector<ComPort>& ports, const GUID& guid, DWORD flags) {
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) continue;
        ComPort port;
        port.name = registryText(key, L"PortName");
        RegCloseKey(key);
        if (port.name.empty()) continue;
        port.instanceIds = instanceIdsOf(device.DevInst);
        port.description = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
        if (port.description.empty()) port.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
        addPort(ports, std::move(port));
    }
    SetupDiDestroyDeviceInfoList(set);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each serial device object and its
// COM name, written by the serial drivers (and by Wine for the ports it
// made at start).
void addRegistryPorts(std::vector<ComPort>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        DWORD nameSize = 255;
        wchar_t data[256] = {};
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ || !isComName(data)) continue;
        addPort(ports, ComPort{utf8Of(data), {}, utf8Of(name)});
    }
    RegCloseKey(key);
}

// The DOS device names COMn and the device object behind each.
void addDosDevicePorts(std::vector<ComPort>& ports) {
    std::wstring names(65536, L'\0');
    const DWORD size = QueryDosDeviceW(nullptr, &names[0], static_cast<DWORD>(names.size()));
    if (size == 0) return;
    for (const wchar_t* name = names.c_str(); *name != L'\0'; name += std::wcslen(name) + 1) {
        if (!isComName(name)) continue;
        wchar_t target[512] = {};
        QueryDosDeviceW(name, target, 511);
        addPort(ports, ComPort{utf8Of(name), {}, utf8Of(target)});
    }
}

}  // namespace

std::vector<ComPort> systemComPorts() {
    std::vector<ComPort> ports;
    addSetupPorts(ports, comPortInterface, DIGCF_DEVICEINTERFACE);
    // Drivers that register no COM port interface are in the Ports class.
    addSetupPorts(ports, GUID_DEVCLASS_PORTS, 0);
    if (!ports.empty()) return ports;
    addRegistryPorts(ports);
    addDosDevicePorts(ports);
    return ports;
}

}  // namespace serial
