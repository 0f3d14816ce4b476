// The flash file: written only on a commit, whole, with no staging file
// left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sim/flash-file.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FlashFile, ChangesOnlyOnACommit) {
    const fs::path folder = fs::temp_directory_path() /
                            ("tolvane-flash-file-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    const fs::path path = folder / "flash.bin";
    const std::uint8_t first[] = {1, 2, 3};
    const std::uint8_t second[] = {9, 9};

    sim::FlashFile flash;
    flash.setPath(path.generic_string());
    flash.begin();
    flash.append(first, sizeof first);
    flash.append(second, sizeof second);
    EXPECT_FALSE(fs::exists(path));  // staged, not committed
    flash.commit();
    EXPECT_TRUE(flash.written());
    EXPECT_EQ(flash.size(), 5u);
    EXPECT_EQ(contents(path), std::string("\x01\x02\x03\x09\x09", 5));

    // An update that ends without a commit leaves the flash as it was.
    flash.begin();
    flash.append(second, sizeof second);
    flash.discard();
    EXPECT_EQ(contents(path), std::string("\x01\x02\x03\x09\x09", 5));

    // An empty update commits an empty flash.
    flash.begin();
    flash.commit();
    EXPECT_TRUE(flash.written());
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A flash file that cannot be written: reported, nothing left over.
    sim::FlashFile nowhere;
    nowhere.setPath((folder / "missing" / "flash.bin").generic_string());
    nowhere.begin();
    nowhere.append(first, sizeof first);
    nowhere.commit();
    EXPECT_FALSE(nowhere.written());
    fs::remove_all(folder);
}

}  // namespace
