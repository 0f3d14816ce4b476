// The fake D2XX library that the fuzz build loads in place of the real one.
#ifndef TOLVANE_FUZZ_FAKE_ADAPTER_H
#define TOLVANE_FUZZ_FAKE_ADAPTER_H

#include <cstdint>
#include <string>

#include "fake-node.h"

namespace fake {

const unsigned maxDevices = 8;

/// The library and the adapters it shows, as a target sets them up.
struct Setup {
    bool libraryPresent = true;
    const char* withheld = nullptr;      // an entry point the library lacks
    unsigned devices = 1;                // at most maxDevices
    std::int32_t comPort[maxDevices] = {3, 4, 5, 6, 7, 8, 9, 10};  // negative: none
    bool opens[maxDevices] = {true, true, true, true, true, true, true, true};
    std::string serial[maxDevices];      // at most 64 bytes; 64 of them leave no NUL
    std::string description[maxDevices];
};

/// Adapter is the fake library: its entry points are in-process functions
/// with the D2XX signatures, handed out by name through the platform seam
/// (platform-fuzz.cc). It tracks the handles it gave out, checks that every
/// call names an open one and that reads come only after the read time-out
/// was set to 1000 ms, and passes reads, writes, purges, pauses and the
/// event character (FT_SetChars) on to the node. One process has one
/// adapter.
class Adapter {
public:
    void reset(const Setup& setup);
    /// Ends a run: the setup and the node's record are dropped and their memory freed.
    void release();
    Node node;

    // The platform seam.
    void* load(const char* name);
    void* symbol(void* library, const char* name) const;
    void unload(void* library);

    bool loaded() const { return loaded_; }
    bool has(const char* entryPoint) const;
    /// Handles opened and not yet closed.
    unsigned openHandles() const;
    /// Whether any device was opened since the reset.
    bool anyOpened() const { return opened_; }

    // Used by the entry points.
    const Setup& setup() const { return setup_; }
    struct Port {
        bool open = false;
        std::uint32_t readTimeout = 0;
    };
    Port* port(void* handle);
    void* handleOf(unsigned index) { return &ports_[index]; }
    void markOpened() { opened_ = true; }

private:
    Setup setup_;
    Port ports_[maxDevices];
    bool loaded_ = false;
    bool opened_ = false;
};

Adapter& adapter();

/// The name of entry point `index` in the binding's lookup order; null past the last.
const char* entryPointName(unsigned index);

}  // namespace fake

#endif  // TOLVANE_FUZZ_FAKE_ADAPTER_H
