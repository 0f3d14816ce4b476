/*
 * Hands out paths in one temporary folder per process, made at the first request, and writes the
 * targets' input files there.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "check.h"

namespace fuzz {

namespace {

std::string folder;

void removeFolder() {
    // The error_code form reports failure without throwing; an exception leaving an exit handler
    // would call std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::string scratchPath(const std::string& name) {
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, "a temporary folder");
        folder = pattern;
        // Registered after `folder` is constructed, so it runs before that string is destroyed.
        std::atexit(removeFolder);
    }
    return folder + "/" + name;
}

void writeFile(const std::string& path, const wire::Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "a scratch file opens for writing");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace fuzz
