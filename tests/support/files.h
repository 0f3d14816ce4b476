// Image files of kinds that a test cannot write with a plain stream: one
// behind a pipe with a name, and one of several GiB that takes no room.
// One file per operating system behind this interface.
#ifndef TOLVANE_TESTS_FILES_H
#define TOLVANE_TESTS_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A pipe with a name that a program opens like a file: a FIFO made at
/// `path`, or on Windows a named pipe under \\.\pipe\ (`path` then only
/// tells it apart). A thread hands `bytes` to the first reader that opens
/// it and then closes its end, so the reader sees its end of file; a reader
/// that leaves early costs nothing. Destroying it ends the thread, also
/// when nothing opened the pipe, and removes the FIFO.
class FeedingPipe {
public:
    FeedingPipe(const std::string& path, std::vector<std::uint8_t> bytes);
    ~FeedingPipe();
    FeedingPipe(const FeedingPipe&) = delete;
    FeedingPipe& operator=(const FeedingPipe&) = delete;

    /// What the program is given to open.
    const std::string& path() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

/// Makes a sparse file of `size` bytes at `path` (UTF-8) that starts with
/// `head` and holds zeros after it, without writing them: its length is
/// set, not filled. False when it could not be made.
bool makeSparseFile(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size);

/// The bytes that a file takes on its disk, which for a sparse file is far
/// less than its length; the largest number when it cannot be told.
std::uint64_t bytesOnDisk(const std::string& path);

#endif  // TOLVANE_TESTS_FILES_H
