// Fuzz target: the command line. Arbitrary argument vectors go through the
// whole run sequence, `run`, against a fake library whose presence,
// adapters and entry points the input chooses, and a fake node.
//
// Input: a library byte (bit 0 the library is missing, bits 1-3 the number
// of adapters), the index of an entry point the library lacks (in the
// binding's lookup order; past the last: none), a mask of adapters that do not open, a mask of adapters without a
// COM port, a text byte (bit 0 adapter texts fill all 64 bytes with no
// NUL, bit 1 the node reports no loader), the length of the argument area
// (2 bytes), the argument area (arguments separated by NUL bytes), then the
// node's script (fake-node.h).
//
// So that no input reaches files outside the target's own, every '/' in an
// argument becomes '_', and an argument that begins with '@' names a file
// in the target's scratch folder: "@a.bin" (JN5168 application image),
// "@b-OTA-BOOT.bin" (JN5168 loader image), "@short.bin" (3 bytes).
#include <string>
#include <vector>

#include "check.h"
#include "cli/device.h"
#include "cli/run.h"
#include "fake-adapter.h"
#include "input.h"
#include "restart.h"
#include "scratch.h"

namespace {

wire::Bytes image(std::size_t length) {
    wire::Bytes bytes{0x00, 0x00, 0x00, 0x08};  // the header word of a JN5168 image
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

std::string argumentOf(const std::string& text) {
    std::string argument = text;
    for (char& c : argument)
        if (c == '/') c = '_';
    if (!argument.empty() && argument[0] == '@') return fuzz::scratchPath(argument.substr(1));
    return argument;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::writeFile(fuzz::scratchPath("a.bin"), image(200));
    fuzz::writeFile(fuzz::scratchPath("b-OTA-BOOT.bin"), image(100));
    fuzz::writeFile(fuzz::scratchPath("short.bin"), wire::Bytes{0x00, 0x00, 0x00});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    fake::Setup setup;
    const std::uint8_t library = input.byte();
    setup.libraryPresent = (library & 1) == 0;
    setup.devices = (library >> 1) & 7u;
    setup.withheld = fake::entryPointName(input.byte(0xFF));
    const std::uint8_t closed = input.byte();
    const std::uint8_t withoutPort = input.byte();
    const std::uint8_t texts = input.byte();
    for (unsigned i = 0; i < fake::maxDevices; ++i) {
        setup.opens[i] = ((closed >> i) & 1) == 0;
        if ((withoutPort >> i) & 1) setup.comPort[i] = -1;
        setup.serial[i] = "TV0" + std::to_string(i);
        setup.description[i] = (texts & 1) ? std::string(64, static_cast<char>('A' + i)) : "Virtual node " + std::to_string(i);
    }
    fake::Identity identity;
    identity.loader = (texts & 2) ? 0 : 1;

    fuzz::Input area = input.split(input.word());
    std::vector<std::string> arguments{"tolvane"};
    std::string current;
    while (!area.empty()) {
        const char c = static_cast<char>(area.byte());
        if (c == '\0') {
            arguments.push_back(argumentOf(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) arguments.push_back(argumentOf(current));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // A fresh start of the program: the library loaded (or not) before run.
    fuzz::restartProgram(setup);
    fake::Node& node = fake::adapter().node;
    node.reset(input.split(input.left()), identity, device.rx, sizeof device.rx);
    node.setReadable(fake::adapter().has("FT_Read"));
    node.setPurgeable(fake::adapter().has("FT_Purge"));

    const int status = run(static_cast<int>(arguments.size()), argv.data());
    node.settle();

    FUZZ_CHECK(status == EXIT_DONE || status == EXIT_FAILED || status == EXIT_REJECTED, "exit status 0, 1 or 2");
    if (status == EXIT_REJECTED)
        FUZZ_CHECK(!fake::adapter().anyOpened(), "a rejected command line opens no adapter");
    if (!setup.libraryPresent) FUZZ_CHECK(!fake::adapter().anyOpened(), "nothing opens without the library");
    if (status == EXIT_DONE)
        for (const fake::Exchange& exchange : node.exchanges())
            FUZZ_CHECK(exchange.result() == 0, "exit status 0 only when every exchange succeeded");
    if (fake::adapter().has("FT_Close"))
        FUZZ_CHECK(fake::adapter().openHandles() == 0, "every handle opened is closed by the end of the run");
    fake::adapter().release();
    return 0;
}
