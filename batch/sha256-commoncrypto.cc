#include "batch/sha256.h"

#include <cstdint>
#include <new>

// CommonCrypto's digest, part of libSystem. Its three calls and their
// state declared here: the build has no macOS SDK to take its header from.
extern "C" {
struct CommonCryptoSha256 {
    std::uint32_t count[2];
    std::uint32_t hash[8];
    std::uint32_t wbuf[16];
};
int CC_SHA256_Init(CommonCryptoSha256* context);
int CC_SHA256_Update(CommonCryptoSha256* context, const void* data, std::uint32_t length);
int CC_SHA256_Final(unsigned char* digest, CommonCryptoSha256* context);
}

namespace batch {

Sha256::Sha256() {
    auto* context = new (std::nothrow) CommonCryptoSha256();
    if (context != nullptr && CC_SHA256_Init(context) != 1) {
        delete context;
        context = nullptr;
    }
    state_ = context;
}

Sha256::~Sha256() {
    delete static_cast<CommonCryptoSha256*>(state_);
}

void Sha256::feed(const unsigned char* bytes, std::size_t size) {
    auto* context = static_cast<CommonCryptoSha256*>(state_);
    // Its lengths are 32-bit: a larger piece goes in parts.
    while (context != nullptr && size > 0) {
        const std::uint32_t part = size > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(size);
        CC_SHA256_Update(context, bytes, part);
        bytes += part;
        size -= part;
    }
}

std::string Sha256::hex() {
    auto* context = static_cast<CommonCryptoSha256*>(state_);
    unsigned char digest[32];
    if (context == nullptr || CC_SHA256_Final(digest, context) != 1) return std::string();
    return hexOfDigest(digest, sizeof digest);
}

}  // namespace batch
