#include "batch/system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <windows.h>
#include <bcrypt.h>

#include "platform/utf16.h"

namespace batch {

namespace {

std::wstring wide(const std::string& text) {
    return platform::wideOfUtf8(text);
}

std::string narrow(const std::wstring& text) {
    return platform::utf8OfWide(text);
}

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? narrow(text) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

class WindowsChild final : public Child {
public:
    WindowsChild(HANDLE process, HANDLE output, HANDLE error) : process_(process), output_(output), error_(error) {}
    ~WindowsChild() override {
        CloseHandle(output_);
        CloseHandle(error_);
        CloseHandle(process_);
    }

    /// Up to `size` bytes of standard output (`error` false) or standard
    /// error (true); 0 at their end.
    std::size_t read(bool error, char* buffer, std::size_t size) {
        DWORD got = 0;
        if (!ReadFile(error ? error_ : output_, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
        return got;
    }

    Ending readToEnd(std::string& output, std::string& error) override {
        // Standard error beside, on a thread: a pipe cannot be waited on
        // with the other.
        std::thread errors([&] {
            char buffer[1024];
            for (std::size_t n; (n = read(true, buffer, sizeof buffer)) > 0;) error.append(buffer, n);
        });
        char buffer[4096];
        for (std::size_t n; (n = read(false, buffer, sizeof buffer)) > 0;) output.append(buffer, n);
        errors.join();
        return wait();
    }

    /// Waits until the child has ended.
    Ending wait() {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        Ending ending;
        ending.status = code;
        return ending;
    }

    void interrupt() override {
        // Nothing to pass on: the child shares this console and this
        // process group, so every console event reaches it with ours.
    }

    void kill() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_) TerminateProcess(process_, 0xC000013A);
    }

private:
    HANDLE process_;
    HANDLE output_;
    HANDLE error_;
    std::mutex mutex_;
    bool ended_ = false;
};

}  // namespace

/// Each child: a thread that reads its standard output, with one beside
/// it for standard error, then waits for the child's end; they and the
/// console's handler queue what comes, for wait() to hand over.
struct ChildWatcher::State {
    struct Reader {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct Event {
        enum class Kind { Output, Error, Ended, Interrupt } kind;
        std::size_t key = 0;
        std::string bytes;
        Ending ending;
    };
    ChildSink& sink;
    std::list<Reader> readers;  // touched only by the thread that adds
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Event> queue;  // under `mutex`

    explicit State(ChildSink& s) : sink(s) {}
    void push(Event event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(event));
        }
        ready.notify_one();
    }
};

namespace {

// The watcher that takes the console's events, while there is one.
std::mutex watching;
ChildWatcher::State* watcher = nullptr;

BOOL WINAPI consoleEvent(DWORD) {
    // Ctrl-C, Ctrl-Break and closing the console reach every process on
    // the console, the children too. After the last child has ended one
    // is let go: the summary follows at once.
    std::lock_guard<std::mutex> lock(watching);
    if (watcher != nullptr) watcher->push({ChildWatcher::State::Event::Kind::Interrupt, 0, {}, {}});
    return TRUE;
}

}  // namespace

ChildWatcher::ChildWatcher(ChildSink& sink) : state_(std::make_unique<State>(sink)) {
    {
        std::lock_guard<std::mutex> lock(watching);
        watcher = state_.get();
    }
    SetConsoleCtrlHandler(consoleEvent, TRUE);
}

ChildWatcher::~ChildWatcher() {
    {
        std::lock_guard<std::mutex> lock(watching);
        watcher = nullptr;
    }
    for (State::Reader& reader : state_->readers) reader.thread.join();
}

void ChildWatcher::add(std::size_t key, Child& watchedChild) {
    // Threads of children that ended are let go here, so that a long
    // --watch does not keep them all.
    for (auto reader = state_->readers.begin(); reader != state_->readers.end();) {
        if (!reader->done) {
            ++reader;
            continue;
        }
        reader->thread.join();
        reader = state_->readers.erase(reader);
    }
    state_->readers.emplace_back();
    State::Reader& reader = state_->readers.back();
    State& state = *state_;
    WindowsChild& child = static_cast<WindowsChild&>(watchedChild);
    const auto readStream = [&child, &state, key](bool error) {
        char buffer[16384];
        for (std::size_t n; (n = child.read(error, buffer, sizeof buffer)) > 0;) {
            state.push({error ? State::Event::Kind::Error : State::Event::Kind::Output, key, std::string(buffer, n), {}});
            if (!error) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    reader.thread = std::thread([&child, &state, &reader, key, readStream] {
        std::thread errors([readStream] { readStream(true); });
        readStream(false);
        errors.join();
        const Ending ending = child.wait();
        reader.done = true;
        state.push({State::Event::Kind::Ended, key, {}, ending});
    });
}

void ChildWatcher::wait(std::chrono::milliseconds timeout) {
    State& state = *state_;
    std::deque<State::Event> taken;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (!state.ready.wait_for(lock, timeout, [&state] { return !state.queue.empty(); })) return;
        taken.swap(state.queue);
    }
    for (const State::Event& event : taken) {
        switch (event.kind) {
        case State::Event::Kind::Output:
        case State::Event::Kind::Error:
            state.sink.output(event.key, event.kind == State::Event::Kind::Error, event.bytes.data(), event.bytes.size());
            break;
        case State::Event::Kind::Ended:
            state.sink.ended(event.key, event.ending);
            break;
        case State::Event::Kind::Interrupt:
            state.sink.interrupted(true);
            break;
        }
    }
}

std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<std::string> words;
    int count = 0;
    wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr) {
        for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
        return words;
    }
    for (int i = 0; i < count; ++i) words.push_back(narrow(given[i]));
    LocalFree(given);
    return words;
}

std::unique_ptr<Child> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                  std::string& problem) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output[2] = {nullptr, nullptr};
    HANDLE error[2] = {nullptr, nullptr};
    if (!CreatePipe(&output[0], &output[1], &inheritable, 0) || !CreatePipe(&error[0], &error[1], &inheritable, 0)) {
        problem = systemMessage(GetLastError());
        for (HANDLE handle : {output[0], output[1], error[0], error[1]})
            if (handle != nullptr) CloseHandle(handle);
        return nullptr;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(output[0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error[0], HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);

    std::wstring line = quoted(wide(program));
    for (const std::string& argument : arguments) line += L" " + quoted(wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output[1];
    startup.hStdError = error[1];
    PROCESS_INFORMATION process = {};
    // On this console and in this process group: the console's Ctrl-C
    // reaches the child itself, once. (A group of its own would take only
    // Ctrl-Break, sent to it by GenerateConsoleCtrlEvent, which Wine does
    // not deliver to a group.)
    const BOOL started = CreateProcessW(wide(program).c_str(), &line[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
    const DWORD failure = GetLastError();
    CloseHandle(output[1]);
    CloseHandle(error[1]);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        problem = systemMessage(failure);
        CloseHandle(output[0]);
        CloseHandle(error[0]);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return std::make_unique<WindowsChild>(process.hProcess, output[0], error[0]);
}

std::string programFolder() {
    for (DWORD size = MAX_PATH; size <= 65536; size *= 4) {
        std::wstring path(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], size);
        if (n == 0) return std::string();
        if (n < size) {
            path.resize(n);
            const std::size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string() : narrow(path.substr(0, slash + 1));
        }
    }
    return std::string();
}

std::string tolvaneFileName() {
    return "tolvane.exe";
}

std::string environment(const char* name) {
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(key.c_str(), &value[0], size);
    value.resize(n);
    return narrow(value);
}

bool outputIsTerminal() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING: the escape sequences of the display.
    if (!SetConsoleMode(out, mode | 0x0004)) return false;
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

void endInterrupted() {
    std::fflush(stdout);
    ExitProcess(0xC000013A);  // STATUS_CONTROL_C_EXIT, as a Ctrl-C ends a program
}

bool openImage(const std::string& path, std::uint64_t& size, std::string& problem) {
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
    DWORD got = 0;
    if (good && !ReadFile(file, &probe, 1, &got, nullptr)) {
        problem = systemMessage(GetLastError());
        good = false;
    }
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
        if (got == 0) break;
        take(buffer, got);
    }
    CloseHandle(file);
    return true;
}

bool appendToFile(const std::string& path, const std::string& text, std::string& problem) {
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool good = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                      written == text.size();
    if (!good) problem = systemMessage(GetLastError());
    CloseHandle(file);
    return good;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts;
    gmtime_s(&parts, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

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
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace batch
