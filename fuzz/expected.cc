#include "expected.h"

#include <algorithm>

#include "check.h"

namespace expected {

Chip chipQuery(const fake::Exchange& version, std::uint16_t address) {
    FUZZ_CHECK(version.type == wire::VERSION && version.payload.empty(), "the chip query is a bare version request");
    FUZZ_CHECK(version.address == address, "the chip query goes to the device address");
    FUZZ_CHECK(version.charsAfter.empty(), "no FT_SetChars after the chip query");
    Chip chip;
    // A result of 0 is not enough: the reply's first byte must also reach 11, since offset 10 is
    // the last one read below. On failure the identifier and loader flag keep their defaults.
    chip.result = version.result();
    // The identifier sits at offsets 6 to 9 and the loader byte at 10.
    if (chip.result == 0 && version.delivered[0] < 11) chip.result = wire::RECEIVE_FAILED;
    if (chip.result != 0) return chip;
    const wire::Bytes& reply = version.delivered;
    // Most significant byte first: 00 01 02 03 gives 0x00010203.
    chip.id = std::uint32_t{reply[6]} << 24 | std::uint32_t{reply[7]} << 16 | std::uint32_t{reply[8]} << 8 | reply[9];
    chip.loader = reply[10] != 0;
    return chip;
}

Transfer transfer(const std::vector<fake::Exchange>& exchanges, std::size_t first, const Image& image) {
    const std::size_t count = exchanges.size() - first;
    const fake::Exchange* e = exchanges.data() + first;
    Transfer outcome;
    if (!image.loader && !image.bootloader) {
        FUZZ_CHECK(count == 0, "no frame for an application image without the node's loader");
        outcome.result = wire::REQUIRED_BOOTLOADER;
        return outcome;
    }

    // The event character: once, from the first block's good reply.
    for (std::size_t i = 0; i < count; ++i) {
        const bool firstBlockGood = i == 2 && e[1].type == wire::PREPARE && e[1].result() == 0 &&
                                    e[2].type == wire::DATA && e[2].result() == 0;
        if (firstBlockGood && image.eventCharacter) {
            const fake::CharsCall wanted{e[i].delivered.back(), 1, 0, 0};
            FUZZ_CHECK(e[i].charsAfter.size() == 1 && e[i].charsAfter[0] == wanted,
                       "one FT_SetChars after the first block's good reply, with its last byte");
        } else {
            FUZZ_CHECK(e[i].charsAfter.empty(), "no FT_SetChars but after the first block's good reply");
        }
    }

    FUZZ_CHECK(count >= 1 && e[0].type == wire::OPEN, "a transfer opens first");
    FUZZ_CHECK(e[0].address == image.address, "the open request goes to the device address");
    FUZZ_CHECK(e[0].payload == wire::Bytes{static_cast<std::uint8_t>(image.loader ? 0xBF : 0x00)},
               "the open request names the kind of image");
    if (e[0].result() != 0) {
        FUZZ_CHECK(count == 1, "nothing follows a failed open");
        outcome.result = e[0].result();
        return outcome;
    }

    const std::uint16_t to = image.loader ? image.address : wire::REDIRECT;
    FUZZ_CHECK(count >= 2 && e[1].type == wire::PREPARE && e[1].payload.empty(), "the prepare follows the open");
    FUZZ_CHECK(e[1].address == to, "an application image goes on at the redirect address");
    // After the 500 ms (application images only), the 100 ms pause and the
    // purge that follow an exchange that needed a repeat frame.
    fake::Steps before;
    if (!image.loader) before.push_back(fake::Step::pause(500));
    if (e[0].frames > 1) {
        before.push_back(fake::Step::pause(100));
        before.push_back(fake::Step::purge());
    }
    FUZZ_CHECK(e[1].stepsBefore == before,
               "500 ms between the open and the prepare of an application image, none for a loader image, then "
               "100 ms and a purge when the open needed a repeat frame");
    const std::uint8_t prepared = e[1].result();

    wire::Bytes acknowledged;  // every block byte the node took
    std::size_t next = 2;
    if (prepared == 0) {
        const wire::Bytes& file = *image.file;
        for (std::uint64_t offset = 0; offset < image.size;) {
            const std::uint64_t wanted = std::min<std::uint64_t>(96, image.size - offset);
            FUZZ_CHECK(count > next && e[next].type == wire::DATA, "the blocks follow the prepare until the image is sent");
            FUZZ_CHECK(e[next].address == to, "blocks go where the prepare went");
            FUZZ_CHECK(e[next].payload == wire::padded(file.data() + offset, static_cast<std::size_t>(wanted)),
                       "each block is the next 96 bytes of the image, padded with 0xFF to 16");
            if (e[next].result() != 0) {
                FUZZ_CHECK(count == next + 1, "nothing follows a failed block");
                outcome.result = e[next].result();
                return outcome;
            }
            acknowledged.insert(acknowledged.end(), e[next].payload.begin(), e[next].payload.end());
            offset += wanted;
            ++next;
        }
        outcome.dataComplete = true;
    }

    FUZZ_CHECK(count == next + 1 && e[next].type == wire::FINISH, "a transfer ends with one finish request");
    FUZZ_CHECK(e[next].address == to, "the finish goes where the prepare went");
    FUZZ_CHECK(e[next].payload.size() == 4, "the finish carries the CRC-32");
    if (prepared == 0) {
        const std::uint32_t crc = wire::crc32(acknowledged);
        const wire::Bytes sum{static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                              static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        FUZZ_CHECK(e[next].payload == sum, "the finish carries the CRC-32 of the padded blocks acknowledged");
    }
    outcome.result = prepared != 0 ? prepared : e[next].result();
    return outcome;
}

}  // namespace expected
