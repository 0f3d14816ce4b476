// Fuzz target: the node's side of the line. Arbitrary reply bytes, in
// arbitrary pieces and with time-outs, drive the engine through a chip
// query and a whole transfer; what the engine concludes is compared with
// what the node's replies decide.
//
// Input: flags (bit 0 a loader image, bit 1 the node reports its loader,
// bit 3 the transfer is given fewer bytes than the image has; bit 2 is
// unused, as the engine sends from memory and cannot run short),
// the device address (2 bytes), the image length (2 bytes, low 12 bits
// used), a byte for the image's contents and the size's difference, and
// then the node's script (fake-node.h).
#include <cstdio>
#include <cstring>

#include "check.h"
#include "expected.h"
#include "fake-adapter.h"
#include "input.h"
#include "protocol/crc32.h"
#include "protocol/tolvane.h"

namespace {

// An engine whose progress reports are checked as they come.
class Engine final : public Tolvane {
public:
    void programProgress(std::uint64_t total, std::uint64_t done) override {
        FUZZ_CHECK(transferring, "progress only during a transfer");
        FUZZ_CHECK(total == expectedTotal, "the progress total is the image size rounded up to 16");
        FUZZ_CHECK(done <= total, "the progress count never above the total");
        FUZZ_CHECK(!reported || done >= lastDone, "the progress count never goes back");
        FUZZ_CHECK(done == fake::adapter().node.acknowledgedData(firstExchange),
                   "the progress count is the bytes of the blocks acknowledged");
        reported = true;
        lastDone = done;
    }

    bool transferring = false;
    std::uint64_t expectedTotal = 0;
    std::size_t firstExchange = 0;
    bool reported = false;
    std::uint64_t lastDone = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.byte();
    const std::uint16_t address = input.word();
    const std::size_t length = input.word() & 0x0FFFu;
    const std::uint8_t shade = input.byte();
    const bool loader = (flags & 1) != 0;

    wire::Bytes file(length);
    for (std::size_t i = 0; i < length; ++i) file[i] = static_cast<std::uint8_t>(i * 31 + shade);
    std::uint64_t told = length;
    if (flags & 8) told -= std::min<std::uint64_t>(length, 1u + shade);

    fake::adapter().reset(fake::Setup());
    CRC32::begin();  // the register is process-wide: start each run alike
    fake::Identity identity;
    identity.loader = (flags & 2) ? 1 : 0;
    {
        Engine engine;
        fake::Node& node = fake::adapter().node;
        node.reset(input.split(input.left()), identity, engine.rx, sizeof engine.rx);
        FUZZ_CHECK(engine.open("0", FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000),
                   "the fake adapter opens");
        engine.address = address;

        JN516x::VERSION id;
        const Tolvane::STATUS queried = engine.chipVersion(id);
        node.settle();
        const expected::Chip chip = expected::chipQuery(node.exchanges().at(0), address);
        FUZZ_CHECK(queried == chip.result, "the chip query's result is what the node's reply decides");
        FUZZ_CHECK(id == chip.id, "the identifier is the one the node sent, 0 after a failure");
        FUZZ_CHECK(engine.bootloader == chip.loader, "the loader flag is the one the node sent, false after a failure");

        engine.transferring = true;
        engine.expectedTotal = (told + 15) / 16 * 16;
        engine.firstExchange = node.exchanges().size();
        const Tolvane::STATUS result = engine.update(file.data(), told, address, loader);
        engine.transferring = false;
        node.settle();

        expected::Image sent;
        sent.file = &file;
        sent.size = told;
        sent.address = address;
        sent.loader = loader;
        sent.bootloader = chip.loader;
        sent.eventCharacter = fake::adapter().has("FT_SetChars");
        const expected::Transfer transfer = expected::transfer(node.exchanges(), engine.firstExchange, sent);
        FUZZ_CHECK(result == transfer.result, "the transfer's result is what the node's replies decide");
        FUZZ_CHECK(result != Tolvane::SUCCESS || transfer.dataComplete,
                   "Success only after every block was acknowledged and the finish answered with status 0");
        if (transfer.dataComplete)
            FUZZ_CHECK(engine.reported && engine.lastDone == engine.expectedTotal,
                       "a completed data phase reports the whole total");

        engine.close();
        FUZZ_CHECK(fake::adapter().openHandles() == 0, "the port is closed");
    }
    FUZZ_CHECK(!fake::adapter().loaded(), "the library is unloaded with the port object");
    fake::adapter().release();
    return 0;
}
