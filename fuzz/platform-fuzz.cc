// The platform seam of the fuzz build: in place of the operating system's
// loader, the fake D2XX library of fake-adapter.cc; in place of sleeping,
// the pause is handed to the fake node, which records it and returns at
// once; files are the real ones of the fuzz targets' scratch folder.
// Linked instead of tolvane_platform; the product never sees it.
#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>

#include "fake-adapter.h"

namespace platform {

// The targets call run(), never main: nothing to prepare.
void holdStandardDescriptors() {}
void prepareProcess(int&, char**&) {}

// No interrupt comes to a fuzz target, and none is watched for.
void watchInterrupts() {}
bool interrupted() { return false; }
void endAsInterrupted() { std::abort(); }

const char* const d2xxLibraryName = "libftd2xx.so";
const char* const serialLibraryName = "libtolvane-serial.so";
const char* const serialLibraryFolder = "/../lib/tolvane/";
const char* const serialLibraryBuildFolder = "/serial/";
const char* const libraryHint = "";
const char* const portOpenHint = "";
const char* const pathSeparators = "/";

// The fuzz targets run no installed program.
std::string programFolder() {
    return std::string();
}

// The fuzz targets' output is no terminal.
bool errorIsStatusTerminal() { return false; }
bool outputIsTerminal() { return false; }

Library loadLibrary(const char* name, std::string* why) {
    if (why != nullptr) *why = "not in the fake adapter";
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

std::FILE* openForReading(const char* path) {
    return std::fopen(path, "rb");
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

// The fuzz targets' file names need no quoting for their checks.
std::string commandWord(const std::string& word) {
    return word;
}

// The scratch files do not change while a target reads them.
bool stampFile(std::FILE* file, FileStamp& stamp) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    stamp.size = static_cast<std::int64_t>(status.st_size);
    return true;
}

// The fuzzers' image files are their own: no other program writes them.
WriteHold::Result WriteHold::take(std::FILE*) {
    return NOT_AVAILABLE;
}

void WriteHold::release() {}

}  // namespace platform
