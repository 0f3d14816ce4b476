// The image's SHA-256 for the report, from the system's own cryptography:
// OpenSSL's libcrypto, loaded when first needed (sha256-libcrypto.cc,
// Linux), CommonCrypto (sha256-commoncrypto.cc, macOS), BCrypt
// (sha256-bcrypt.cc, Windows).
#ifndef TOLVANE_BATCH_SHA256_H
#define TOLVANE_BATCH_SHA256_H

#include <cstddef>
#include <string>

namespace batch {

/// SHA-256 of a stream of bytes, from the system's cryptography (OpenSSL's
/// libcrypto; CommonCrypto on macOS; BCrypt on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void feed(const unsigned char* bytes, std::size_t size);
    /// The digest in lower-case hex; empty when the system's call failed.
    std::string hex();

private:
    void* state_ = nullptr;
    // A second handle where the system's sum needs one (BCrypt's
    // algorithm beside its hash); unused elsewhere.
    [[maybe_unused]] void* extra_ = nullptr;
};

/// A digest in lower-case hex, as every system's hex() gives it.
inline std::string hexOfDigest(const unsigned char* digest, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

}  // namespace batch

#endif  // TOLVANE_BATCH_SHA256_H
