#include "files.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <thread>

#include "wide-win32.h"

struct FeedingPipe::State {
    std::string path;
    std::vector<std::uint8_t> bytes;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop{false};
    std::thread writer;

    void feed() {
        const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (connected && !stop) {
            DWORD written = 0;
            if (!bytes.empty()) WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            // Until the reader has everything or has left; closing before
            // would take the bytes not yet read away from it.
            FlushFileBuffers(pipe);
        }
        CloseHandle(pipe);
    }
};

FeedingPipe::FeedingPipe(const std::string& path, std::vector<std::uint8_t> bytes) : state(new State) {
    // The file name of `path` names the pipe: unique within the test's folder.
    static std::atomic<unsigned> count{0};
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    state->path = "\\\\.\\pipe\\tolvane-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(count++) + "-" + name;
    state->bytes = std::move(bytes);
    state->pipe = CreateNamedPipeW(wide(state->path).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   65536, 65536, 0, nullptr);
    if (state->pipe != INVALID_HANDLE_VALUE) state->writer = std::thread([this] { state->feed(); });
}

FeedingPipe::~FeedingPipe() {
    state->stop = true;
    // A thread still waiting for its reader gets one that takes nothing.
    const HANDLE reader = CreateFileW(wide(state->path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    if (state->writer.joinable()) state->writer.join();
}

const std::string& FeedingPipe::path() const {
    return state->path;
}

bool makeSparseFile(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // NTFS keeps the zeros of a file marked sparse off the disk; without the
    // mark it would reserve them. A file system without sparse files (or
    // Wine, whose files are sparse on their own) may refuse the mark.
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    DWORD written = 0;
    bool made = WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
                written == head.size();
    LARGE_INTEGER length;
    length.QuadPart = static_cast<LONGLONG>(size);
    made = made && SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && made;
}

std::uint64_t bytesOnDisk(const std::string& path) {
    // The allocation size: GetCompressedFileSize gives Wine's files their
    // length instead.
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return UINT64_MAX;
    FILE_STANDARD_INFO info{};
    const bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    CloseHandle(file);
    return known ? static_cast<std::uint64_t>(info.AllocationSize.QuadPart) : UINT64_MAX;
}
