#include "sim/node.h"

#include "sim/crc32.h"
#include "sim/text.h"

namespace sim {

Node::Node(const NodeSettings& settings, FlashStore* store) : settings_(settings), store_(store) {}

Node::Answer Node::receive(const Bytes& frame) {
    Answer answer;
    const FrameKind kind = kindOf(frame);
    if (kind == FrameKind::Other) {
        if (!wellFormed(frame))
            answer.events.push_back(frame.size() < 2 ? "ignore short" : "ignore checksum");
        else if (frame[1] == FLAGS_REQUEST || frame[1] == FLAGS_REPEAT)
            answer.events.push_back("ignore length");
        else
            answer.events.push_back("ignore flags " + hex8(frame[1]));
        return answer;
    }

    const std::uint16_t address = addressOf(frame);
    if (kind == FrameKind::Repeat) {
        // The last reply's address is accepted too, because an application open is answered at the
        // old address and moves the node at once. If that reply is lost, the host can still send
        // its repeat there.
        if (!answersAt(address) && !(hasLast_ && address == lastAddress_)) {
            answer.events.push_back("ignore address " + hex16(address));
        } else if (!hasLast_) {
            answer.events.push_back("repeat none");
        } else {
            answer.events.push_back("repeat");
            answer.replied = true;
            answer.reply = lastReply_;
        }
        return answer;
    }

    // The address is checked before handle runs, so an open is judged by where the node was
    // listening until then, and a finish by the redirect address that it is about to leave.
    if (!answersAt(address)) {
        answer.events.push_back("ignore address " + hex16(address));
        return answer;
    }
    const std::uint8_t type = frame[4];
    // Drops the five leading bytes and the checksum. kindOf has ensured at least six bytes, so the
    // shortest request gives an empty payload.
    const Bytes payload(frame.begin() + 5, frame.end() - 1);
    Bytes replyPayload;
    const std::uint8_t status = handle(type, payload, replyPayload, answer);

    answer.replied = true;
    answer.reply = buildReply(address, type, status, replyPayload);
    // The number replaces byte 1 after the checksum was made, so the checksum is computed again.
    // This must come before the reply is saved, so that a repeat returns the same number. Block
    // 256 shows as 0x00.
    if (answer.staged && settings_.numberedAcks) {
        answer.reply[1] = static_cast<std::uint8_t>(++blocksStaged_);
        answer.reply.back() = checksum(answer.reply.data(), answer.reply.size() - 1);
    }
    // Refusals are kept as well, so a repeat returns a lost error status too. Ignored frames leave
    // the saved reply alone.
    hasLast_ = true;
    lastReply_ = answer.reply;
    lastAddress_ = address;
    return answer;
}

bool Node::answersAt(std::uint16_t address) const {
    // The redirect outranks anyAddress: during an application update even a node that answers
    // everywhere hears requests only at this address.
    if (redirected_) return address == REDIRECT_ADDRESS;
    return settings_.anyAddress || address == settings_.address;
}

std::uint8_t Node::handle(std::uint8_t type, const Bytes& payload, Bytes& replyPayload,
                          Answer& answer) {
    switch (type) {
    case REQUEST_VERSION:
        if (!payload.empty()) {
            answer.events.push_back("reject version length");
            return NODE_BAD_PAYLOAD;
        }
        // Sends the chip value high byte first: 0x07030008 goes out as 07 03 00 08, followed by
        // the loader byte. The update phase is not touched.
        for (int shift = 24; shift >= 0; shift -= 8)
            replyPayload.push_back(static_cast<std::uint8_t>(settings_.chip >> shift));
        replyPayload.push_back(settings_.loader);
        answer.events.push_back("version");
        return NODE_OK;
    case REQUEST_OPEN: return open(payload, answer);
    case REQUEST_PREPARE: return prepare(payload, answer);
    case REQUEST_DATA: return data(payload, answer);
    case REQUEST_FINISH: return finish(payload, answer);
    default:
        answer.events.push_back("reject type " + hex8(type));
        return NODE_UNKNOWN_REQUEST;
    }
}

std::uint8_t Node::open(const Bytes& payload, Answer& answer) {
    // This check comes before the update in progress is ended, so an open of the wrong length
    // leaves that update running.
    if (payload.size() != 1) {
        answer.events.push_back("reject open length");
        return NODE_BAD_PAYLOAD;
    }
    // Any open abandons the update in progress, whether or not it starts
    // a new one.
    if (phase_ != Phase::Idle) endUpdate(answer);
    const std::uint8_t image = payload[0];
    if (image != IMAGE_APPLICATION && image != IMAGE_LOADER) {
        answer.events.push_back("reject open kind " + hex8(image));
        return NODE_BAD_PAYLOAD;
    }
    if (image == IMAGE_APPLICATION && settings_.loader == 0) {
        answer.events.push_back("reject open loader");
        return NODE_NO_LOADER;
    }
    // Starting values are set here because endUpdate leaves application_ and stagedCrc_ as they
    // were. limit() depends on application_, so it has to be right before the first block.
    phase_ = Phase::Opened;
    application_ = image == IMAGE_APPLICATION;
    staged_ = 0;
    stagedCrc_ = crc32Start;
    store().begin();
    answer.events.push_back(application_ ? "open application" : "open loader");
    if (application_) {
        redirected_ = true;
        answer.events.push_back("address " + hex16(REDIRECT_ADDRESS));
    }
    return NODE_OK;
}

void Node::resumeUpdate() {
    phase_ = Phase::Opened;
    application_ = true;
    redirected_ = true;
    staged_ = 0;
    stagedCrc_ = crc32Start;
    store().begin();
}

std::uint8_t Node::prepare(const Bytes& payload, Answer& answer) {
    if (!payload.empty()) {
        answer.events.push_back("reject prepare length");
        return NODE_BAD_PAYLOAD;
    }
    // A second prepare is refused too, but the update stays in progress and can go on with data.
    if (phase_ != Phase::Opened) {
        answer.events.push_back("reject prepare order");
        return NODE_OUT_OF_ORDER;
    }
    phase_ = Phase::Prepared;
    answer.events.push_back("prepare");
    return NODE_OK;
}

std::uint8_t Node::data(const Bytes& payload, Answer& answer) {
    // Accepts 16, 32, 48, 64, 80 or 96 bytes. All three checks come before any change, so a
    // refused block leaves the count, CRC and store untouched and the host may send another.
    if (payload.size() < 16 || payload.size() > 96 || payload.size() % 16 != 0) {
        answer.events.push_back("reject block length " + std::to_string(payload.size()));
        return NODE_BAD_PAYLOAD;
    }
    if (phase_ != Phase::Prepared) {
        answer.events.push_back("reject block order");
        return NODE_OUT_OF_ORDER;
    }
    if (staged_ + payload.size() > limit()) {
        answer.events.push_back("reject block limit");
        return NODE_PAST_LIMIT;
    }
    // Logged before staged_ grows, so the first number is the block's offset: two blocks of 96 log
    // 0 and then 96.
    answer.events.push_back("block " + std::to_string(staged_) + " " + std::to_string(payload.size()));
    store().append(payload.data(), payload.size());
    answer.staged = true;
    stagedCrc_ = crc32Feed(stagedCrc_, payload.data(), payload.size());
    staged_ += payload.size();
    return NODE_OK;
}

std::uint8_t Node::finish(const Bytes& payload, Answer& answer) {
    if (payload.size() != 4) {
        answer.events.push_back("reject finish length");
        return NODE_BAD_PAYLOAD;
    }
    // A finish between open and prepare ends the update, whereas one of the wrong length leaves it
    // running.
    if (phase_ != Phase::Prepared) {
        answer.events.push_back("reject finish order");
        if (phase_ != Phase::Idle) endUpdate(answer);
        return NODE_OUT_OF_ORDER;
    }
    // The CRC comes high byte first: 12 34 56 78 is read as 0x12345678. The casts keep the shift
    // by 24 out of signed int.
    const std::uint32_t wanted = static_cast<std::uint32_t>(payload[0]) << 24 |
                                 static_cast<std::uint32_t>(payload[1]) << 16 |
                                 static_cast<std::uint32_t>(payload[2]) << 8 | payload[3];
    const std::uint32_t staged = crc32Value(stagedCrc_);
    std::uint8_t status = NODE_OK;
    if (wanted == staged) {
        store().commit();
        // Must be set before endUpdate, which would otherwise discard from the store just
        // committed.
        answer.committed = true;
        answer.events.push_back("commit " + std::to_string(staged_) + " crc=" + hex32(staged));
    } else {
        answer.events.push_back("reject finish crc");
        status = NODE_CRC_MISMATCH;
    }
    // A mismatch ends the update as well, so the host has to start again from open.
    endUpdate(answer);
    return status;
}

void Node::endUpdate(Answer& answer) {
    // After a commit there is nothing left to discard.
    if (!answer.committed) store().discard();
    phase_ = Phase::Idle;
    staged_ = 0;
    if (redirected_) {
        redirected_ = false;
        answer.events.push_back(settings_.anyAddress ? std::string("address any")
                                                     : "address " + hex16(settings_.address));
    }
}

std::size_t Node::limit() const {
    if (!application_) return 0x8000;
    // The chip value's top byte counts units of 32768 bytes: 0x07030008 gives 7 * 32768 = 229376.
    // A block that ends exactly at the limit still fits.
    return static_cast<std::size_t>(settings_.chip >> 24) * 32768u;
}

}  // namespace sim
