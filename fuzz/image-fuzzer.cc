// Fuzz target: the write command's checks of an image file against the
// chip. Arbitrary file contents meet arbitrary chip identifiers through
// writeImage, on the program's own `device`; the result must be the one
// the file, the name and the node's replies decide, and an image that
// passes must reach the node byte for byte.
//
// Input: the identifier the node reports (4 bytes, high first), flags
// (bit 0 the node reports its loader, bit 1 the path names a loader image,
// bit 2 the file is missing), a filler length (3 bytes, low 19 bits used),
// a head length n (1 byte) and n bytes: the file is the head followed by
// the filler; then the node's script (fake-node.h).
#include <string>

#include "check.h"
#include "cli/commands.h"
#include "cli/device.h"
#include "expected.h"
#include "fake-adapter.h"
#include "input.h"
#include "restart.h"
#include "scratch.h"

namespace {

std::string applicationPath, loaderPath, missingPath;

// What writeImage must return, from the chip query's outcome and the file.
std::uint8_t expectedResult(const expected::Chip& chip, const wire::Bytes& file, bool missing, bool loaderName,
                            std::size_t& start) {
    start = 0;
    if (chip.result != 0) return chip.result;
    if (chip.id == 0) return wire::NOT_SUPPORTED_DEVICE;
    if (missing) return wire::FILE_OPEN_ERROR;
    if (file.size() < 4) return wire::FILE_READ_ERROR;
    if ((unsigned{file[2]} << 8 | file[3]) != (chip.id & 0xFFFFu)) return wire::OTHER_DEVICE_BINARIES;
    start = chip.id == 0x0F03000Au ? 0 : 4;  // the JN5179 takes its header word along
    const std::uint64_t size = file.size() - start;
    if (size > (std::uint64_t{chip.id >> 24} << 15)) return wire::OTHER_DEVICE_BINARIES;
    if (size == 0) return wire::OTHER_DEVICE_BINARIES;  // nothing to send
    if (loaderName && size > 0x8000) return wire::OTHER_DEVICE_BINARIES;
    return 0;  // passes: the transfer decides
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    applicationPath = fuzz::scratchPath("image.bin");
    loaderPath = fuzz::scratchPath("image-OTA-BOOT.bin");
    missingPath = fuzz::scratchPath("missing.bin");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    fake::Identity identity;
    identity.chip = std::uint32_t{input.word()} << 16;
    identity.chip |= input.word();
    const std::uint8_t flags = input.byte();
    identity.loader = flags & 1;
    const bool loaderName = (flags & 2) != 0;
    const bool missing = (flags & 4) != 0;
    std::size_t filler = std::size_t{input.byte()} << 16;
    filler = (filler | input.word()) & 0x7FFFFu;
    fuzz::Input head = input.split(input.byte());

    wire::Bytes file(head.left() + filler);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = head.empty() ? static_cast<std::uint8_t>(i ^ (i >> 8)) : head.byte();
    const std::string& path = missing ? missingPath : loaderName ? loaderPath : applicationPath;
    if (!missing) fuzz::writeFile(path, file);

    // A fresh run of the program's own port object.
    fuzz::restartProgram(fake::Setup());
    FUZZ_CHECK(FT_GetLastError() == FT_OK, "the fake library loads");
    fake::Node& node = fake::adapter().node;
    node.reset(input.split(input.left()), identity, device.rx, sizeof device.rx);
    FUZZ_CHECK(device.open("0", FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000), "the fake adapter opens");

    const Tolvane::STATUS result = writeImage(path.c_str());
    node.settle();

    const std::vector<fake::Exchange>& exchanges = node.exchanges();
    FUZZ_CHECK(!exchanges.empty(), "the write command asks for the chip first");
    const expected::Chip chip = expected::chipQuery(exchanges[0], 0);
    std::size_t start = 0;
    std::uint8_t wanted = expectedResult(chip, file, missing, loaderName, start);
    if (wanted == 0) {
        const wire::Bytes image(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
        expected::Image sent;
        sent.file = &image;
        sent.size = image.size();
        sent.address = 0;
        sent.loader = loaderName;
        sent.bootloader = chip.loader;
        sent.eventCharacter = fake::adapter().has("FT_SetChars");
        wanted = expected::transfer(exchanges, 1, sent).result;
    } else {
        FUZZ_CHECK(exchanges.size() == 1, "a refused image sends nothing after the chip query");
    }
    FUZZ_CHECK(result == wanted, "the write command's result is what the chip, the file and the node decide");

    device.close();
    FUZZ_CHECK(fake::adapter().openHandles() == 0, "the port is closed");
    fake::adapter().release();
    return 0;
}
