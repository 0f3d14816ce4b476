/*
 * Answers questions about paths, the program's own folder and the environment through the Windows
 * API, and keeps the handle of an append-only file. Paths come in as narrow strings and pass
 * through wide() for each system call; text from the system goes back through narrow(). AppendFile
 * must have opened successfully before append is called, and its destructor closes the handle.
 */
#include "batch/files.h"

#include "batch/text-win32.h"

namespace batch {

std::string ownFolder() {
    // Tries buffers of 260, 1040, 4160 and 16640 characters; the next size, 66560, ends the loop
    // with an empty result.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 4) {
        std::wstring path(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], size);
        if (n == 0) return std::string();
        // A result equal to size means that the path was cut off, so only a smaller one is
        // accepted.
        if (n < size) {
            path.resize(n);
            const std::size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string() : narrow(path.substr(0, slash + 1));
        }
    }
    return std::string();
}

bool isProgramFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

const char pathListSeparator = ';';
const char folderSeparator = '\\';

std::string tolvaneFileName() {
    return "tolvane.exe";
}

std::string environment(const char* name) {
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) return std::string();
    // The first call counts the terminating null and the second does not, so resizing to n drops
    // it.
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(key.c_str(), &value[0], size);
    value.resize(n);
    return narrow(value);
}

AppendFile::~AppendFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::open(const std::string& path, std::string& problem) {
    // Append access without general write access makes the system put each write at the file's
    // current end, even when another process is writing too.
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        problem = "not a regular file";
        CloseHandle(file);
        return false;
    }
    // Stored only after both checks, so a refused file leaves handle_ as it was.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool AppendFile::append(const std::string& text, std::string& problem) {
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size())
        return true;
    problem = written == 0 ? systemMessage(GetLastError()) : "only part of a record was written";
    return false;
}

bool pathExists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool samePath(const std::string& one, const std::string& other) {
    BY_HANDLE_FILE_INFORMATION information[2];
    const std::string* paths[2] = {&one, &other};
    for (int i = 0; i < 2; ++i) {
        // Asking for no access is enough to query a file's identity, and the backup flag lets
        // folders be opened as well.
        const HANDLE file = CreateFileW(wide(*paths[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL good = GetFileInformationByHandle(file, &information[i]);
        CloseHandle(file);
        if (!good) return false;
    }
    // The volume's serial number and both halves of the file index must agree, as an index is
    // unique only within its volume.
    return information[0].dwVolumeSerialNumber == information[1].dwVolumeSerialNumber &&
           information[0].nFileIndexHigh == information[1].nFileIndexHigh &&
           information[0].nFileIndexLow == information[1].nFileIndexLow;
}

}  // namespace batch
