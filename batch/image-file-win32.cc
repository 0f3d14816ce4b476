/*
 * Measures, reads and copies an image with the Windows API. makeSnapshot makes a folder in the
 * temporary folder and fills a file there from readFile's pieces, whether or not the caller wants
 * to see them. Errors become text in `problem`, and a copy that fails midway is closed and then
 * handed to removeSnapshot.
 */
#include "batch/image-file.h"

#include "batch/text-win32.h"

namespace batch {

bool openImage(const std::string& path, std::uint64_t& size, std::string& problem) {
    // The backup flag lets a folder be opened, so that it can be told apart below instead of
    // failing here with a less clear message.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool good = GetFileInformationByHandle(file, &information) != 0;
    if (!good) problem = systemMessage(GetLastError());
    if (good && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = "Is a directory";
        good = false;
    }
    if (good && GetFileType(file) != FILE_TYPE_DISK) {
        problem = "not a regular file, so it cannot be measured";
        good = false;
    }
    char probe;
    // One byte is read to prove that the content is readable; at the end of an empty file the call
    // succeeds with got at 0.
    DWORD got = 0;
    if (good && !ReadFile(file, &probe, 1, &got, nullptr)) {
        problem = systemMessage(GetLastError());
        good = false;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. It is set only when
    // every check passed.
    if (good) size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    CloseHandle(file);
    return good;
}

bool readFile(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take,
              std::string& problem) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    unsigned char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            problem = systemMessage(GetLastError());
            CloseHandle(file);
            return false;
        }
        // A successful read of no bytes marks the end of the file.
        if (got == 0) break;
        take(buffer, got);
    }
    CloseHandle(file);
    return true;
}

bool makeSnapshot(const std::string& image, std::string& snapshot,
                  const std::function<void(const unsigned char*, std::size_t)>& take, std::uint64_t& copied,
                  std::string& problem) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    // On success the length leaves out the terminating null and is at most MAX_PATH; a larger
    // value is the size that would have been needed. The path ends with a backslash, so the
    // folder's name is appended directly.
    if (length == 0 || length > MAX_PATH) {
        problem = "a private copy cannot be made: no temporary folder";
        return false;
    }
    std::wstring folder;
    // The process id keeps runs at the same time apart, and the counter steps past folders already
    // there. Names 0 to 100 are tried; any error other than an existing name ends the search at
    // once.
    for (unsigned attempt = 0;; ++attempt) {
        folder = std::wstring(temporary, length) + L"tolvane-batch-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
            problem = "a private copy cannot be made in " + narrow(std::wstring(temporary, length)) + ": " +
                      systemMessage(GetLastError());
            return false;
        }
    }
    // The colon counts as a separator too, so C:app.bin gives app.bin and no drive letter lands in
    // the middle of the new path.
    const std::size_t slash = image.find_last_of("\\/:");
    snapshot = narrow(folder) + "\\" + (slash == std::string::npos ? image : image.substr(slash + 1));
    // CREATE_NEW fails when the file exists, so nothing is overwritten.
    const HANDLE file = CreateFileW(wide(snapshot).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "a private copy cannot be made: " + systemMessage(GetLastError());
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    std::string writeProblem;
    copied = 0;
    const bool read = readFile(image,
                               [&](const unsigned char* bytes, std::size_t size) {
                                   if (take) take(bytes, size);
                                   copied += size;
                                   DWORD written = 0;
                                   // Once a write has failed the later pieces are not written, but
                                   // they still reach `take` and count in `copied`. Pieces are at
                                   // most 65536 bytes, so the cast to DWORD loses nothing.
                                   if (writeProblem.empty() &&
                                       (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) ||
                                        written != size))
                                       writeProblem = systemMessage(GetLastError());
                               },
                               problem);
    // Must come before removeSnapshot: the handle does not share deletion, so the file could not
    // be deleted while it is open.
    CloseHandle(file);
    if (read && writeProblem.empty()) return true;
    if (read) problem = "a private copy cannot be made: " + writeProblem;
    removeSnapshot(snapshot);
    return false;
}

void removeSnapshot(const std::string& snapshot) {
    if (snapshot.empty()) return;
    // The file goes first, because RemoveDirectoryW removes only an empty folder.
    DeleteFileW(wide(snapshot).c_str());
    RemoveDirectoryW(wide(snapshot.substr(0, snapshot.find_last_of("\\"))).c_str());
}

}  // namespace batch
