#include "batch/sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace batch {

// BCrypt's hash: the algorithm in state_, the hash object in extra_.
Sha256::Sha256() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        return;
    }
    state_ = algorithm;
    extra_ = hash;
}

Sha256::~Sha256() {
    if (extra_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(extra_));
    if (state_ != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(state_), 0);
}

void Sha256::feed(const unsigned char* bytes, std::size_t size) {
    if (extra_ == nullptr) return;
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(extra_), const_cast<unsigned char*>(bytes),
                       static_cast<ULONG>(size), 0) != 0) {
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(extra_));
        extra_ = nullptr;
    }
}

std::string Sha256::hex() {
    unsigned char digest[32];
    if (extra_ == nullptr || BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(extra_), digest, sizeof digest, 0) != 0)
        return std::string();
    return hexOfDigest(digest, sizeof digest);
}

}  // namespace batch
