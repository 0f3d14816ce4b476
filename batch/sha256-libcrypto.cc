#include "batch/sha256.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace batch {

namespace {

/// libcrypto's digest calls, loaded when the first SHA-256 is asked for:
/// linked, the library and its start-up would cost every run, and only
/// the report needs the digest.
struct Crypto {
    decltype(&OPENSSL_init_crypto) init = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) begin = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;
    bool loaded = false;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto c;
        void* library = ::dlopen(TOLVANE_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return c;
        c.loaded = find(library, "OPENSSL_init_crypto", c.init) && find(library, "EVP_MD_CTX_new", c.newContext) &&
                   find(library, "EVP_MD_CTX_free", c.freeContext) && find(library, "EVP_sha256", c.sha256) &&
                   find(library, "EVP_DigestInit_ex", c.begin) && find(library, "EVP_DigestUpdate", c.update) &&
                   find(library, "EVP_DigestFinal_ex", c.finish);
        // The digest needs no configuration file: none is read.
        c.loaded = c.loaded && c.init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
        return c;
    }();
    return loaded;
}

}  // namespace

Sha256::Sha256() {
    const Crypto& c = crypto();
    if (!c.loaded) return;
    EVP_MD_CTX* context = c.newContext();
    if (context != nullptr && c.begin(context, c.sha256(), nullptr) != 1) {
        c.freeContext(context);
        context = nullptr;
    }
    state_ = context;
}

// A state_ is only made once crypto() has found every call; the analyser
// looks at each function alone and takes the calls below for null.
// NOLINTBEGIN(clang-analyzer-core.CallAndMessage)
Sha256::~Sha256() {
    if (state_ != nullptr) crypto().freeContext(static_cast<EVP_MD_CTX*>(state_));
}

void Sha256::feed(const unsigned char* bytes, std::size_t size) {
    if (state_ != nullptr && crypto().update(static_cast<EVP_MD_CTX*>(state_), bytes, size) != 1) {
        crypto().freeContext(static_cast<EVP_MD_CTX*>(state_));
        state_ = nullptr;
    }
}

std::string Sha256::hex() {
    if (state_ == nullptr) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (crypto().finish(static_cast<EVP_MD_CTX*>(state_), digest, &size) != 1) return std::string();
    return hexOfDigest(digest, size);
}
// NOLINTEND(clang-analyzer-core.CallAndMessage)

}  // namespace batch
