// What the host should have concluded, worked out from the fake node's
// record of the line alone (never from the engine's own state), so that a
// target can compare it with what the engine returned.
#ifndef TOLVANE_FUZZ_EXPECTED_H
#define TOLVANE_FUZZ_EXPECTED_H

#include <cstdint>
#include <vector>

#include "fake-node.h"
#include "wire.h"

namespace expected {

/// The outcome of a chip query.
struct Chip {
    std::uint8_t result = 0;
    std::uint32_t id = 0;  // 0 unless the query succeeded
    bool loader = false;   // the node reported its loader present
};

/// Checks the version exchange and returns the query's outcome: its result,
/// RECEIVE_FAILED for a reply too short to hold the identifier.
Chip chipQuery(const fake::Exchange& version, std::uint16_t address);

/// An image as the transfer is given it.
struct Image {
    const wire::Bytes* file = nullptr;  // the bytes from the file's position to its end
    std::uint64_t size = 0;             // the size the transfer is told
    std::uint16_t address = 0;
    bool loader = false;                // a loader image
    bool bootloader = false;            // the last chip query reported the node's loader
    bool eventCharacter = true;         // the library has FT_SetChars
};

/// The outcome of a transfer.
struct Transfer {
    std::uint8_t result = 0;
    bool dataComplete = false;  // every block was acknowledged and the finish sent after a good prepare
};

/// Checks the frames of one transfer, the exchanges from `first` to the
/// end: request types and addresses, the pause before the prepare, each
/// block's bytes, no finish after a short file or a failed block, the
/// finish's CRC over the blocks acknowledged, and one FT_SetChars call with
/// the last byte of the first block's good reply (when the library has
/// it), none anywhere else. Returns the transfer's outcome as the node's
/// replies decide it.
Transfer transfer(const std::vector<fake::Exchange>& exchanges, std::size_t first, const Image& image);

}  // namespace expected

#endif  // TOLVANE_FUZZ_EXPECTED_H
