// The protocol engine: framed requests to a node and its replies.
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include <cstddef>
#include <cstdint>

#include "port/ftd2.h"
#include "protocol/jn516x.h"

/// Tolvane talks to the node's loader through the port it inherits from
/// FTD2, which must be open and set up with 1000 ms time-outs. Every
/// request rests on `exchange`: one request frame, the node's reply, and up
/// to nine repeat frames when the reply is missing or damaged. Results
/// travel as STATUS; nothing is thrown and nothing is printed. The three
/// hooks let a subclass report a write; here they do nothing.
///
/// The exchange and the chip query are in tolvane.cc; `update`, with
/// `sendBlocks` and `finish`, in transfer.cc; `statusText` in status.cc.
class Tolvane : public JN516x, public FTD2 {
public:
    /// 0 is success; 0xF0 and up are the host's own failures; any other
    /// value is a node's status byte passed on unchanged.
    enum STATUS : std::uint8_t {
        SUCCESS = 0x00,
        NOT_SUPPORTED_DEVICE = 0xF0,
        OTHER_DEVICE_BINARIES = 0xF1,
        FILE_OPEN_ERROR = 0xF2,
        FILE_READ_ERROR = 0xF3,
        TRANSMIT_ERROR = 0xF4,
        RECEIVE_FAILED = 0xF5,
        INVALID_ARGUMENT = 0xFA,
        REQUIRED_BOOTLOADER = 0xFB,
        CRC_ERROR = 0xFC,
        SDK_ERROR = 0xFD,
        INTERRUPTED = 0xFE,
    };

    /// Request types.
    enum : std::uint8_t {
        REQ_VERSION = 0xC0,
        REQ_OPEN = 0xC1,
        REQ_PREPARE = 0xC2,
        REQ_DATA = 0xC3,
        REQ_FINISH = 0xC4,
    };

    /// Where a node answers during the update of an application image.
    static const std::uint16_t REDIRECT_ADDRESS = 0xFFFE;

    /// How the last attempt of a failed exchange ended.
    enum CAUSE : std::uint8_t {
        CAUSE_NONE,          // no exchange failed
        CAUSE_NOT_SENT,      // the frame was not written whole
        CAUSE_NO_REPLY,      // nothing came within the read time-out
        CAUSE_PART_REPLY,    // part of a reply came, then nothing
        CAUSE_BAD_CHECKSUM,  // a whole reply whose checksum does not hold
        CAUSE_SHORT_REPLY,   // a reply too short for what it must hold
        CAUSE_NODE_STATUS,   // the node answered with a non-zero status
    };

    /// What the failed exchange behind the last failed chipVersion or
    /// update found, for a front end to tell; `cause` is CAUSE_NONE when
    /// the failure was no exchange's (a missing loader, an interrupt).
    struct FAILURE {
        std::uint8_t request = 0;  // REQ_VERSION ... REQ_FINISH
        std::uint16_t to = 0;      // the address the request went to
        CAUSE cause = CAUSE_NONE;
        std::uint8_t status = 0;   // the node's status byte (CAUSE_NODE_STATUS)
        int attempts = 0;          // frames sent: the request and its repeats
        /// The D2XX result of the failed write (CAUSE_NOT_SENT), else of
        /// the last read when it was not FT_OK: an adapter that went away.
        FT_STATUS d2xx = FT_OK;
        DWORD written = 0;         // of `length` bytes (CAUSE_NOT_SENT)
        DWORD length = 0;
        std::uint64_t block = 0;   // REQ_DATA: the block, counting from 1,
        std::uint64_t blocks = 0;  // of so many,
        std::uint64_t offset = 0;  // at this offset into the image
        bool loader = false;       // an update of a loader image
        /// The node's update was opened and no finish was answered since:
        /// it is most likely still open.
        bool updateOpen = false;
    };

    Tolvane();

    virtual void programStart(const char* name, const char* path, bool write);
    virtual void programProgress(std::uint64_t total, std::uint64_t done);
    virtual void programEnd(STATUS status);
    /// An exchange with `to` is waiting: its attempt `attempt - 1` of
    /// `attempts` failed with `why` (RECEIVE_FAILED or CRC_ERROR) and
    /// attempt `attempt` follows. `attempt` 0: the exchange has ended after
    /// such a wait, whatever its result.
    virtual void programWaiting(std::uint16_t to, STATUS why, int attempt, int attempts);

    /// Asks the node at `address` for its chip identifier and whether its
    /// loader is present (`bootloader`). On failure `out` is 0 and
    /// `bootloader` false.
    STATUS chipVersion(VERSION& out);

    /// Writes the `size` bytes of the image at `image` to the node at
    /// address `to`; `loader` is true for a loader image. The image is the
    /// caller's copy in memory, read once and checked, so that what is sent
    /// and summed is what was checked, whatever becomes of its file. Once
    /// the first block's reply has come back good, its last byte becomes
    /// the adapter's event character (FT_SetChars; its result is kept in
    /// `eventCharacterResult` and changes nothing else). `failure` tells
    /// what a failed update found.
    ///
    /// An interrupt (platform::interrupted) is looked at between requests,
    /// never inside one: once it has come, no further block is sent, an
    /// update that the node opened is closed with a finish that the node
    /// must refuse, and the result is INTERRUPTED, whatever the node says.
    STATUS update(const std::uint8_t* image, std::uint64_t size, std::uint16_t to, bool loader);

    /// Sends one request to address `to` and waits for its reply in `rx`:
    /// SUCCESS, the reply's non-zero status byte, TRANSMIT_ERROR when a
    /// frame is not written whole, or, after ten failed attempts,
    /// RECEIVE_FAILED or CRC_ERROR as the last attempt ended. `length` is
    /// at most 250.
    ///
    /// A reply carries nothing that ties it to its request, so a reply
    /// that comes late must not be read as a later answer. After a failed
    /// attempt's pause the receive queue is emptied before the repeat
    /// frame; and the exchange after one that needed a repeat frame first
    /// pauses and empties the queue again, for a second copy of that reply
    /// still on its way. A clean line costs neither.
    STATUS exchange(std::uint16_t to, std::uint8_t type, const std::uint8_t* payload,
                    std::size_t length);

    std::uint16_t address;
    bool bootloader;
    std::uint8_t rx[256];
    FAILURE failure;
    /// The result of setting the event character, FT_OK until it is set.
    FT_STATUS eventCharacterResult;

private:
    STATUS readReply();
    /// The data phase of `update`: the `size` bytes at `image` in blocks,
    /// each acknowledged before the next is sent, fed to the CRC-32, with
    /// progress at every KiB and once after the last block. SUCCESS or a
    /// failed block's result.
    STATUS sendBlocks(const std::uint8_t* image, std::uint64_t size, std::uint16_t to);
    /// The finish request, carrying the CRC-32 as it stands.
    STATUS finish(std::uint16_t to);
    /// After an interrupt: closes the node's open update with a finish
    /// whose CRC cannot match, so that nothing is committed. INTERRUPTED.
    STATUS closeInterrupted(std::uint16_t to, bool dataBegun);

    /// The last exchange needed a repeat frame: a copy of its reply may
    /// still come.
    bool replyMayFollow;
    /// The data block in flight, for `failure`.
    std::uint64_t block_, blocks_, offset_;
};

/// The message for every code, e.g. "Success", "CRC error", "unknown error".
const char* statusText(Tolvane::STATUS code);

#endif  // TOLVANE_TOLVANE_H
