// The platform seam of the fuzz build: in place of the operating system's
// loader, the fake D2XX library of fake-adapter.cc; in place of sleeping,
// the pause is handed to the fake node, which records it and returns at
// once. Linked instead of tolvane_platform; the product never sees it.
#include "platform/platform.h"

#include "fake-adapter.h"

namespace platform {

const char* const d2xxLibraryName = "libftd2xx.so";

Library loadLibrary(const char* name) {
    return fake::adapter().load(name);
}

void* findSymbol(Library library, const char* name) {
    return fake::adapter().symbol(library, name);
}

void freeLibrary(Library library) {
    fake::adapter().unload(library);
}

void sleepMilliseconds(unsigned int milliseconds) {
    fake::adapter().node.pause(milliseconds);
}

}  // namespace platform
