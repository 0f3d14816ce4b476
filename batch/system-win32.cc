/*
 * Carries out the batch program's work with the system through the Windows API: child processes,
 * console, files and SHA-256. Strings are UTF-8 on the callers' side and pass through wide() and
 * narrow() at the wide-character calls. ChildWatcher::start() gives each child reader threads that
 * push events into one queue, and the console handler pushes into the same queue. wait() empties
 * it on the caller's thread and calls the sink there, so the sink needs no locking against the
 * readers. The file functions report failure as false with a text in `problem`.
 */
#include "batch/system.h"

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

namespace batch {

namespace {

// Converts in two calls, one to measure and one to fill. The length is passed explicitly, so no
// terminating null is counted; the conversion call rejects a length of 0, hence the early return.
std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// The reverse of wide(), with the same measuring call and the same early return for empty text.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// Turns an error code into one line of text that can stand inside a longer message. The code must
// be fetched before any other API call can replace it.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and LocalFree() releases it. Inserts are ignored because no
    // arguments are passed for placeholders such as %1.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? narrow(text) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote: n of them become 2n + 1, the
        // last one escaping the quote. The argument a\"b thus becomes "a\\\"b". Elsewhere they are
        // copied as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

/// One child's process and the read ends of its pipes.
struct WindowsChild {
    // Null until spawn() succeeds; from then on this object owns all three handles.
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    std::mutex mutex;
    bool ended = false;  // under `mutex`: TerminateProcess no longer

    // The reader threads use these handles, so they must be joined before the object is destroyed.
    ~WindowsChild() {
        for (HANDLE handle : {output, error, process})
            if (handle != nullptr) CloseHandle(handle);
    }
    /// Up to `size` bytes of standard output (`fromError` false) or
    /// standard error (true); 0 at their end.
    std::size_t read(bool fromError, char* buffer, std::size_t size) {
        DWORD got = 0;
        // A failed read counts as the end: once the last write end is closed and the pipe is
        // empty, ReadFile() fails with a broken pipe.
        if (!ReadFile(fromError ? error : output, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
        return got;
    }
};

/// Starts a child; false with `problem` set.
bool spawn(const std::string& program, const std::vector<std::string>& arguments, WindowsChild& child,
           std::string& problem) {
    // Handles created with this can be inherited by a child process, which CreateProcessW() needs
    // for the three standard streams.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output[2] = {nullptr, nullptr};
    HANDLE error[2] = {nullptr, nullptr};
    // If the second pipe fails, the first is already open; the null checks below close just the
    // ends that were made.
    if (!CreatePipe(&output[0], &output[1], &inheritable, 0) || !CreatePipe(&error[0], &error[1], &inheritable, 0)) {
        problem = systemMessage(GetLastError());
        for (HANDLE handle : {output[0], output[1], error[0], error[1]})
            if (handle != nullptr) CloseHandle(handle);
        return false;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(output[0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error[0], HANDLE_FLAG_INHERIT, 0);
    // A child that reads standard input finds its end at once instead of taking keys from the
    // console.
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);

    // The command line is built in a string of its own because CreateProcessW() may write into the
    // buffer it is given. The program is its first word, as the child expects in argv[0].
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
    // Kept now, since the CloseHandle() calls below may replace the last error.
    const DWORD failure = GetLastError();
    // This process must drop its copies of the write ends: while one stays open, the read ends
    // never come to their end and the reader threads would not finish.
    CloseHandle(output[1]);
    CloseHandle(error[1]);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        problem = systemMessage(failure);
        CloseHandle(output[0]);
        CloseHandle(error[0]);
        return false;
    }
    CloseHandle(process.hThread);
    // The child object is filled only on success, so after a failure its destructor has nothing to
    // close.
    child.process = process.hProcess;
    child.output = output[0];
    child.error = error[0];
    return true;
}

}  // namespace

/// Each child: a thread that reads its standard output, with one beside
/// it for standard error, then waits for the child's end; they and the
/// console's handler queue what comes, for wait() to hand over.
struct ChildWatcher::State {
    // The thread holds a reference to `child`. Keeping these in a std::list leaves that reference
    // valid while other children are added or erased.
    struct Owned {
        std::size_t key = 0;
        WindowsChild child;
        std::thread thread;
    };
    // Output and Error carry `bytes`, Ended carries `ending`; Interrupt belongs to no child and
    // its key means nothing.
    struct Event {
        enum class Kind { Output, Error, Ended, Interrupt } kind;
        std::size_t key = 0;
        std::string bytes;
        Ending ending;
    };
    ChildSink& sink;
    std::list<Owned> children;  // touched only by the watcher's own thread
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Event> queue;  // under `mutex`

    explicit State(ChildSink& s) : sink(s) {}
    // Called by the reader threads, by the console handler and by start(). The lock is released
    // before the notification, so the woken wait() need not block on it.
    void push(Event event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(event));
        }
        ready.notify_one();
    }
    Owned* find(std::size_t key) {
        for (Owned& owned : children)
            if (owned.key == key) return &owned;
        return nullptr;
    }
};

namespace {

// The watcher that takes the console's events, while there is one; an
// event that came with none is kept.
std::mutex watching;
// Set and cleared under `watching`. There is room for one watcher: a second would take the events
// from the first.
ChildWatcher::State* watcher = nullptr;
bool caughtAny = false;  // under `watching`

// The system calls this on a thread of its own, so it only queues an event. `watching` stays held
// during the push, which keeps the watcher's state alive until the push is done. Returning TRUE
// stops the default handler, which would end the process.
BOOL WINAPI consoleEvent(DWORD) {
    // Ctrl-C, Ctrl-Break and closing the console reach every process on
    // the console, the children too. After the last child has ended one
    // is let go: the summary follows at once.
    std::lock_guard<std::mutex> lock(watching);
    caughtAny = true;
    if (watcher != nullptr) watcher->push({ChildWatcher::State::Event::Kind::Interrupt, 0, {}, {}});
    return TRUE;
}

}  // namespace

// The handler is registered once and stays, while watchers come and go. The flag has no lock, so
// calls must not run at the same time.
void catchInterrupts() {
    static bool caught = false;
    if (!caught) SetConsoleCtrlHandler(consoleEvent, TRUE);
    caught = true;
}

// Tells of any console event since the handler was registered, including one that came before
// there was a watcher. The flag is not reset.
bool interruptedYet() {
    std::lock_guard<std::mutex> lock(watching);
    return caughtAny;
}

ChildWatcher::ChildWatcher(ChildSink& sink) : state_(std::make_unique<State>(sink)) {
    {
        // The watcher is made known before the handler is registered, so the first event the
        // handler sees already finds it.
        std::lock_guard<std::mutex> lock(watching);
        watcher = state_.get();
    }
    catchInterrupts();
}

ChildWatcher::~ChildWatcher() {
    {
        // Cleared first: once this lock is released, no console event can reach the state that is
        // about to be destroyed.
        std::lock_guard<std::mutex> lock(watching);
        watcher = nullptr;
    }
    for (State::Owned& owned : state_->children) {
        {
            std::lock_guard<std::mutex> lock(owned.child.mutex);
            // Ending the process closes its ends of the pipes, which lets the reader threads come
            // to their end so that the join below can return.
            if (!owned.child.ended) TerminateProcess(owned.child.process, 0xC000013A);
        }
        owned.thread.join();
    }
}

// Returns without waiting for the child. `key` must differ from those of the children still
// running, since kill() and wait() find a child by it.
void ChildWatcher::start(std::size_t key, const std::string& program, const std::vector<std::string>& arguments) {
    State& state = *state_;
    state.children.emplace_back();
    State::Owned& owned = state.children.back();
    owned.key = key;
    std::string problem;
    // A failed start is queued as an Ended event, so the caller hears of it from wait() like any
    // other end. The entry is removed first; its thread was never started and needs no join.
    if (!spawn(program, arguments, owned.child, problem)) {
        state.children.pop_back();
        Ending ending;
        ending.startProblem = problem.empty() ? "cannot be started" : problem;
        state.push({State::Event::Kind::Ended, key, {}, ending});
        return;
    }
    WindowsChild& child = owned.child;
    // Reads one stream to its end. It captures references to the child and the state, which both
    // outlive the thread because each is destroyed only after the join.
    const auto readStream = [&child, &state, key](bool error) {
        char buffer[16384];
        for (std::size_t n; (n = child.read(error, buffer, sizeof buffer)) > 0;) {
            state.push({error ? State::Event::Kind::Error : State::Event::Kind::Output, key, std::string(buffer, n), {}});
            // The pause lets output gather into fewer, larger events. At 50 reads a second of up
            // to 16384 bytes, at most 819200 bytes a second pass; standard error is not slowed.
            if (!error) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // Both streams are read at the same time: if one were read to its end first, a child that
    // filled the other pipe would block and neither would end.
    owned.thread = std::thread([&child, &state, key, readStream] {
        std::thread errors([readStream] { readStream(true); });
        readStream(false);
        errors.join();
        // A child may close its streams before it exits, so their end alone does not give an exit
        // code.
        WaitForSingleObject(child.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.process, &code);
        {
            // From here on kill() and the destructor leave the process alone.
            std::lock_guard<std::mutex> lock(child.mutex);
            child.ended = true;
        }
        Ending ending;
        ending.status = code;
        // Pushed last, after both streams are drained, so the sink gets all of a child's output
        // before its end.
        state.push({State::Event::Kind::Ended, key, {}, ending});
    });
}

void ChildWatcher::interrupt(std::size_t) {
    // Nothing to pass on: the child shares this console and this process
    // group, so every console event reaches it with ours.
}

// Call it on the watcher's own thread, as find() walks the list without a lock. An unknown or
// already removed key does nothing. The child's end still arrives through wait() as an Ended
// event.
void ChildWatcher::kill(std::size_t key) {
    State::Owned* owned = state_->find(key);
    if (owned == nullptr) return;
    std::lock_guard<std::mutex> lock(owned->child.mutex);
    if (!owned->child.ended) TerminateProcess(owned->child.process, 0xC000013A);
}

// Hands over everything queued, or returns after `timeout` with no sink call. The predicate guards
// against wake-ups that come without an event.
void ChildWatcher::wait(std::chrono::milliseconds timeout) {
    State& state = *state_;
    std::deque<State::Event> taken;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (!state.ready.wait_for(lock, timeout, [&state] { return !state.queue.empty(); })) return;
        // The whole queue is taken and the lock released before the sink is called. Readers can go
        // on pushing, and a sink that calls start() does not lock the mutex twice when a failed
        // start pushes its event.
        taken.swap(state.queue);
    }
    for (const State::Event& event : taken) {
        switch (event.kind) {
        case State::Event::Kind::Output:
        case State::Event::Kind::Error:
            state.sink.output(event.key, event.kind == State::Event::Kind::Error, event.bytes.data(), event.bytes.size());
            break;
        case State::Event::Kind::Ended:
            // Its reader is done: let it go, so that a long --watch keeps none.
            for (auto owned = state.children.begin(); owned != state.children.end(); ++owned) {
                if (owned->key != event.key) continue;
                // The Ended event is the thread's last act, so this join is short. It has to come
                // before the erase: destroying a std::thread that is still joinable ends the
                // program. A child that failed to start is not in the list, and only the sink call
                // below applies to it.
                owned->thread.join();
                state.children.erase(owned);
                break;
            }
            state.sink.ended(event.key, event.ending);
            break;
        case State::Event::Kind::Interrupt:
            // The POSIX watcher passes false here; on this system the console has given the event
            // to the children as well.
            state.sink.interrupted(true);
            break;
        }
    }
}

// argv comes in the process's code page, which may lack some characters of a path. The words are
// therefore taken from the wide command line and given as UTF-8; argv serves only if that line
// cannot be split.
std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<std::string> words;
    int count = 0;
    wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr) {
        for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
        return words;
    }
    for (int i = 0; i < count; ++i) words.push_back(narrow(given[i]));
    // The array and its strings are one block, freed by one call.
    LocalFree(given);
    return words;
}

// Gives the folder with its trailing separator: C:\tools\tolvane-batch.exe gives C:\tools\. The
// buffer grows through 260, 1040, 4160 and 16640 characters, and a path that fits none of them
// gives an empty string.
std::string ownFolder() {
    for (DWORD size = MAX_PATH; size <= 65536; size *= 4) {
        std::wstring path(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], size);
        if (n == 0) return std::string();
        // A path cut short returns n equal to size, so only a smaller n is a whole path.
        if (n < size) {
            path.resize(n);
            const std::size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string() : narrow(path.substr(0, slash + 1));
        }
    }
    return std::string();
}

// Accepts whatever exists and is not a folder; neither the extension nor the contents are looked
// at.
bool isProgramFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

const char pathListSeparator = ';';
const char folderSeparator = '\\';

std::string tolvaneFileName() {
    return "tolvane.exe";
}

// The first call counts the terminating null and the second does not: for "abc", size is 4 and n
// is 3, and the resize drops the null. An unset variable and an empty one both give an empty
// string.
std::string environment(const char* name) {
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(key.c_str(), &value[0], size);
    value.resize(n);
    return narrow(value);
}

// Does more than ask: on a console it also switches on escape sequences and UTF-8 output, and it
// does not restore the earlier settings. A file or pipe fails GetConsoleMode(), and a console that
// refuses the sequences counts as no terminal.
bool outputIsTerminal() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING: the escape sequences of the display.
    if (!SetConsoleMode(out, mode | 0x0004)) return false;
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

// Counts the visible window, not the scroll-back buffer: Top 100 and Bottom 129 give 30 rows. 0
// when the output is no console.
int terminalRows() {
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &information)) return 0;
    return information.srWindow.Bottom - information.srWindow.Top + 1;
}

unsigned childrenWithinDescriptorLimit(std::string&) {
    return 0;  // handles have no such small limit
}

// Does not return, and destructors of objects on the stack do not run, so buffered output is
// flushed first.
void endInterrupted() {
    std::fflush(stdout);
    ExitProcess(0xC000013A);  // STATUS_CONTROL_C_EXIT, as a Ctrl-C ends a program
}

// Checks that the image can be opened, measured and read. Each test runs only while `good` holds,
// so `problem` keeps the first reason, and `size` is set only on success. The backup flag lets a
// folder be opened, so that it can be reported as one.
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
    // Reading a byte shows up errors that opening does not. An empty file passes, as a read at the
    // end succeeds with 0 bytes.
    if (good && !ReadFile(file, &probe, 1, &got, nullptr)) {
        problem = systemMessage(GetLastError());
        good = false;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    if (good) size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    CloseHandle(file);
    return good;
}

// Passes the file to `take` in order, in pieces of at most 65536 bytes; an empty file gives no
// call. The buffer is reused, so `take` must copy what it wants to keep. After a failure `take`
// may already have had the first part.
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

// -1 stands for no open file.
AppendFile::~AppendFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// With only the right to append, each write goes to the current end of the file, even when another
// process has added to it meanwhile. `handle_` is set only after the file has passed the type
// check.
bool AppendFile::open(const std::string& path, std::string& problem) {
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
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

// Needs a successful open() first. The record goes out in a single write, and anything less than
// its full length is a failure.
bool AppendFile::append(const std::string& text, std::string& problem) {
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size())
        return true;
    problem = written == 0 ? systemMessage(GetLastError()) : "only part of a record was written";
    return false;
}

// Copies the image and feeds `take` in the same pass, so what `take` computes belongs to the very
// bytes that were copied, even if the image changes later. On success the caller has to pass
// `snapshot` to removeSnapshot().
bool makeSnapshot(const std::string& image, std::string& snapshot,
                  const std::function<void(const unsigned char*, std::size_t)>& take, std::string& problem) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) {
        problem = "a private copy cannot be made: no temporary folder";
        return false;
    }
    std::wstring folder;
    // Tries the numbers 0 to 100 after the process id, so a folder left over under the same name
    // does not stop the run. Only a name already taken leads to another try; other errors end it
    // at once.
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
    // The copy keeps the image's own file name inside the new folder. ':' is a separator too, for
    // a path such as C:image.bin.
    const std::size_t slash = image.find_last_of("\\/:");
    snapshot = narrow(folder) + "\\" + (slash == std::string::npos ? image : image.substr(slash + 1));
    const HANDLE file = CreateFileW(wide(snapshot).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "a private copy cannot be made: " + systemMessage(GetLastError());
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    // Kept apart from `problem`, which readFile() uses for errors in reading the image. After the
    // first failed write nothing more is written, but `take` still gets the rest.
    std::string writeProblem;
    const bool read = readFile(image,
                               [&](const unsigned char* bytes, std::size_t size) {
                                   take(bytes, size);
                                   DWORD written = 0;
                                   if (writeProblem.empty() &&
                                       (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) ||
                                        written != size))
                                       writeProblem = systemMessage(GetLastError());
                               },
                               problem);
    // The file must be closed before removeSnapshot() below, since it was opened without sharing
    // deletion.
    CloseHandle(file);
    if (read && writeProblem.empty()) return true;
    if (read) problem = "a private copy cannot be made: " + writeProblem;
    removeSnapshot(snapshot);
    return false;
}

// The file goes first because RemoveDirectoryW() removes only an empty folder. Failures are
// ignored, and an empty path means there is nothing to remove.
void removeSnapshot(const std::string& snapshot) {
    if (snapshot.empty()) return;
    DeleteFileW(wide(snapshot).c_str());
    RemoveDirectoryW(wide(snapshot.substr(0, snapshot.find_last_of("\\"))).c_str());
}

// Folders count here, unlike in isProgramFile().
bool pathExists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Compares the volume and file index rather than the text, so two spellings or hard links of one
// file are the same. If either path cannot be opened the answer is false, even for equal strings.
bool samePath(const std::string& one, const std::string& other) {
    BY_HANDLE_FILE_INFORMATION information[2];
    const std::string* paths[2] = {&one, &other};
    for (int i = 0; i < 2; ++i) {
        // Access 0 asks for the file's information only, and the backup flag admits folders.
        const HANDLE file = CreateFileW(wide(*paths[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL good = GetFileInformationByHandle(file, &information[i]);
        CloseHandle(file);
        if (!good) return false;
    }
    return information[0].dwVolumeSerialNumber == information[1].dwVolumeSerialNumber &&
           information[0].nFileIndexHigh == information[1].nFileIndexHigh &&
           information[0].nFileIndexLow == information[1].nFileIndexLow;
}

// The text has 20 characters and a terminating null, which fits the 32 bytes.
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
    // Both handles stay local until both calls succeed, so a failed start leaves both members
    // null; feed() then does nothing and hex() gives an empty string.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        return;
    }
    state_ = algorithm;
    extra_ = hash;
}

// The hash is destroyed before the algorithm it was made from. The two are tested separately
// because a failed feed() clears only `extra_`.
Sha256::~Sha256() {
    if (extra_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(extra_));
    if (state_ != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(state_), 0);
}

void Sha256::feed(const unsigned char* bytes, std::size_t size) {
    if (extra_ == nullptr) return;
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(extra_), const_cast<unsigned char*>(bytes),
                       static_cast<ULONG>(size), 0) != 0) {
        // A sum with a piece left out would be wrong, so the hash is dropped and hex() then
        // returns an empty string.
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(extra_));
        extra_ = nullptr;
    }
}

std::string Sha256::hex() {
    unsigned char digest[32];
    // Finishing uses up the hash object, so hex() is for one call, after the last feed().
    if (extra_ == nullptr || BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(extra_), digest, sizeof digest, 0) != 0)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // The high four bits come first: 0xAF gives "af".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace batch
