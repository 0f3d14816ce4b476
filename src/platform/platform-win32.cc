// Loader and pause calls for Windows.
#include "platform/platform.h"

#include <windows.h>

namespace platform {

const char* const d2xxLibraryName = "ftd2xx.dll";

Library loadLibrary(const char* name) {
    return reinterpret_cast<Library>(LoadLibraryA(name));
}

void* findSymbol(Library library, const char* name) {
    return reinterpret_cast<void*>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void freeLibrary(Library library) {
    FreeLibrary(reinterpret_cast<HMODULE>(library));
}

void sleepMilliseconds(unsigned int milliseconds) {
    Sleep(milliseconds);
}

}  // namespace platform
