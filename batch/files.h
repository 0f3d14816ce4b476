// Files and places: the report that records are appended to, paths and
// whether they exist, where this program and the tolvane it runs lie, the
// environment. One source file per system (files-posix.cc, files-win32.cc).
#ifndef TOLVANE_BATCH_FILES_H
#define TOLVANE_BATCH_FILES_H

#include <cstdint>
#include <string>

namespace batch {

/// A file that records are appended to, opened once at the start, so that
/// a report that cannot be kept is known before any board is touched.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    /// Opens (makes when missing) a regular file to append to; false with
    /// `problem` set when it cannot be, or is not a regular file (a FIFO
    /// is refused at once, never waited on).
    bool open(const std::string& path, std::string& problem);
    /// Appends `text` in one write, so that records of one run never
    /// interleave with another's and a killed run leaves whole lines.
    bool append(const std::string& text, std::string& problem);

private:
    std::intptr_t handle_ = -1;
};

/// Whether `path` names something that exists (a device's node).
bool pathExists(const std::string& path);

/// Whether two paths name the same file (a link and its target).
bool samePath(const std::string& one, const std::string& other);

/// The folder this program was started from, with a separator at its end;
/// empty when it cannot be told (POSIX: the platform layer's own answer).
std::string ownFolder();

/// Whether `path` is a program that can be started.
bool isProgramFile(const std::string& path);

/// The separator of the folders in PATH (":"; ";" on Windows) and the
/// one that ends a folder ("/"; "\\" on Windows).
extern const char pathListSeparator;
extern const char folderSeparator;

/// The file name of the tolvane program on this system ("tolvane",
/// "tolvane.exe").
std::string tolvaneFileName();

/// The value of an environment variable; empty when unset.
std::string environment(const char* name);

}  // namespace batch

#endif  // TOLVANE_BATCH_FILES_H
