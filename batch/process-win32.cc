#include "batch/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "batch/text-win32.h"

namespace batch {

namespace {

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

/// One child: its process and our ends of its two pipes, each read with
/// one overlapped read at a time whose end comes through the completion
/// port.
struct WindowsChild {
    std::size_t key = 0;
    HANDLE process = nullptr;
    HANDLE pipes[2] = {nullptr, nullptr};  // standard output, standard error
    OVERLAPPED overlapped[2] = {};
    char buffers[2][16384];
    bool reading[2] = {false, false};  // a read (or the connection) is outstanding
    bool open[2] = {true, true};
    bool ended = false;
    HANDLE job = nullptr;  // a shell's: whatever it starts is ended with it

    ~WindowsChild() {
        for (int s = 0; s < 2; ++s) {
            if (pipes[s] == nullptr) continue;
            // An outstanding read writes into this object: it ends first.
            if (reading[s] && CancelIoEx(pipes[s], &overlapped[s])) {
                DWORD got = 0;
                GetOverlappedResult(pipes[s], &overlapped[s], &got, TRUE);
            }
            CloseHandle(pipes[s]);
        }
        if (process != nullptr) CloseHandle(process);
        if (job != nullptr) CloseHandle(job);
    }
};

// The completion key of the console's interrupts (a child's is its address).
const ULONG_PTR interruptKey = 0;

/// Our end of a pipe, overlapped and on `port`, and the child's end,
/// inheritable: a named pipe, as an anonymous one cannot be overlapped.
bool makePipe(HANDLE port, WindowsChild& child, int stream, HANDLE& childEnd, std::string& problem) {
    static unsigned counter = 0;
    const std::wstring name = L"\\\\.\\pipe\\tolvane-batch-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    HANDLE ours = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE, 1, 0, 0, INFINITE, nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        problem = systemMessage(GetLastError());
        return false;
    }
    child.pipes[stream] = ours;
    if (CreateIoCompletionPort(ours, port, reinterpret_cast<ULONG_PTR>(&child), 0) == nullptr) {
        problem = systemMessage(GetLastError());
        return false;
    }
    // The connection completes through the port once the child's end opens.
    if (!ConnectNamedPipe(ours, &child.overlapped[stream]) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
        problem = systemMessage(GetLastError());
        return false;
    }
    child.reading[stream] = GetLastError() != ERROR_PIPE_CONNECTED;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    childEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    if (childEnd == INVALID_HANDLE_VALUE) {
        childEnd = nullptr;
        problem = systemMessage(GetLastError());
        return false;
    }
    return true;
}

/// What a child is started as: its program's path, its whole command
/// line, its environment block (empty: this process's), and whether it
/// goes into a job object of its own.
struct Launch {
    std::wstring program;
    std::wstring line;
    std::wstring environment;
    bool job = false;
};

/// This process's environment block without the names given (in any
/// case, as Windows compares them), then the given ones.
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        bool replaced = false;
        for (const auto& variable : variables) {
            const std::wstring name = wide(variable.first) + L"=";
            replaced = replaced || (text.size() >= name.size() &&
                                    CompareStringOrdinal(text.c_str(), static_cast<int>(name.size()), name.c_str(),
                                                         static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
        }
        if (!replaced) block += text + L'\0';
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    for (const auto& variable : variables) block += wide(variable.first) + L"=" + wide(variable.second) + L'\0';
    return block + L'\0';
}

/// cmd.exe: %ComSpec%, else the one in the system folder.
std::wstring commandProcessor() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", path, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return std::wstring(path, length);
    const UINT folder = GetSystemDirectoryW(path, MAX_PATH + 1);
    if (folder == 0 || folder > MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
    return std::wstring(path, folder) + L"\\cmd.exe";
}

/// Starts a child on `port`; false with `problem` set.
bool spawn(HANDLE port, const Launch& launch, WindowsChild& child, std::string& problem) {
    HANDLE ends[2] = {nullptr, nullptr};
    const bool piped = makePipe(port, child, 0, ends[0], problem) && makePipe(port, child, 1, ends[1], problem);
    if (!piped) {
        for (HANDLE end : ends)
            if (end != nullptr) CloseHandle(end);
        return false;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    std::wstring line = launch.line;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = ends[0];
    startup.hStdError = ends[1];
    PROCESS_INFORMATION process = {};
    // On this console and in this process group: the console's Ctrl-C
    // reaches the child itself, once. (A group of its own would take only
    // Ctrl-Break, sent to it by GenerateConsoleCtrlEvent, which Wine does
    // not deliver to a group.)
    // A shell starts suspended, so that it is in its job before it can
    // start anything.
    if (launch.job) child.job = CreateJobObjectW(nullptr, nullptr);
    std::wstring environment = launch.environment;
    const BOOL started = CreateProcessW(launch.program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | (launch.job ? CREATE_SUSPENDED : 0),
                                        environment.empty() ? nullptr : &environment[0], nullptr, &startup, &process);
    const DWORD failure = GetLastError();
    CloseHandle(ends[0]);
    CloseHandle(ends[1]);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        problem = systemMessage(failure);
        return false;
    }
    if (launch.job) {
        if (child.job != nullptr) AssignProcessToJobObject(child.job, process.hProcess);
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    child.process = process.hProcess;
    return true;
}

/// The next read of a stream; at its end (or on an error) the stream is closed.
void readNext(WindowsChild& child, int stream) {
    child.overlapped[stream] = OVERLAPPED();
    if (ReadFile(child.pipes[stream], child.buffers[stream], sizeof child.buffers[stream], nullptr,
                 &child.overlapped[stream]) ||
        GetLastError() == ERROR_IO_PENDING) {
        child.reading[stream] = true;  // its end comes through the port, also when it completed at once
        return;
    }
    child.reading[stream] = false;
    child.open[stream] = false;
}

}  // namespace

/// One completion port for every child's pipes and the console's
/// interrupts, waited on by the caller's thread in wait(), as the
/// children's output needs no thread of its own. A child whose pipes both
/// ended is looked at every 10 ms until its process has ended.
struct ChildWatcher::State {
    ChildSink& sink;
    HANDLE port = nullptr;
    std::list<std::unique_ptr<WindowsChild>> children;
    std::deque<std::pair<std::size_t, Ending>> failed;  // starts that failed, for the next wait

    explicit State(ChildSink& s) : sink(s) {}
    WindowsChild* find(std::size_t key) {
        for (auto& child : children)
            if (child->key == key) return child.get();
        return nullptr;
    }
    void reap();
};

void ChildWatcher::State::reap() {
    for (auto child = children.begin(); child != children.end();) {
        WindowsChild& c = **child;
        if (c.open[0] || c.open[1] || WaitForSingleObject(c.process, 0) != WAIT_OBJECT_0) {
            ++child;
            continue;
        }
        DWORD code = 0;
        GetExitCodeProcess(c.process, &code);
        Ending ending;
        ending.status = code;
        const std::size_t key = c.key;
        child = children.erase(child);
        sink.ended(key, ending);
    }
}

namespace {

// The port that takes the console's events, while there is a watcher; an
// event that came with none is kept.
std::mutex watching;
HANDLE watchingPort = nullptr;
bool caughtAny = false;  // under `watching`

BOOL WINAPI consoleEvent(DWORD) {
    // Ctrl-C, Ctrl-Break and closing the console reach every process on
    // the console, the children too. After the last child has ended one
    // is let go: the summary follows at once.
    std::lock_guard<std::mutex> lock(watching);
    caughtAny = true;
    if (watchingPort != nullptr) PostQueuedCompletionStatus(watchingPort, 0, interruptKey, nullptr);
    return TRUE;
}

}  // namespace

void catchInterrupts() {
    static bool caught = false;
    if (!caught) SetConsoleCtrlHandler(consoleEvent, TRUE);
    caught = true;
}

bool interruptedYet() {
    std::lock_guard<std::mutex> lock(watching);
    return caughtAny;
}

ChildWatcher::ChildWatcher(ChildSink& sink) : state_(std::make_unique<State>(sink)) {
    state_->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    {
        std::lock_guard<std::mutex> lock(watching);
        watchingPort = state_->port;
    }
    catchInterrupts();
}

ChildWatcher::~ChildWatcher() {
    {
        std::lock_guard<std::mutex> lock(watching);
        watchingPort = nullptr;
    }
    for (auto& child : state_->children) {
        if (child->job != nullptr) TerminateJobObject(child->job, 0xC000013A);
        TerminateProcess(child->process, 0xC000013A);
        WaitForSingleObject(child->process, INFINITE);
    }
    state_->children.clear();
    if (state_->port != nullptr) CloseHandle(state_->port);
}

namespace {

void startLaunch(ChildWatcher::State& state, std::size_t key, const Launch& launch);

}  // namespace

void ChildWatcher::start(std::size_t key, const std::string& program, const std::vector<std::string>& arguments) {
    Launch launch;
    launch.program = wide(program);
    launch.line = quoted(launch.program);
    for (const std::string& argument : arguments) launch.line += L" " + quoted(wide(argument));
    startLaunch(*state_, key, launch);
}

void ChildWatcher::startShell(std::size_t key, const std::string& command,
                              const std::vector<std::pair<std::string, std::string>>& variables) {
    // cmd.exe takes its line as it is, not as the C runtime would split
    // it: /s /c "..." keeps the command between the outer quotes exactly.
    Launch launch;
    launch.program = commandProcessor();
    launch.line = L"cmd.exe /d /s /c \"" + wide(command) + L"\"";
    launch.environment = environmentWith(variables);
    launch.job = true;
    startLaunch(*state_, key, launch);
}

namespace {

void startLaunch(ChildWatcher::State& state, std::size_t key, const Launch& launch) {
    auto child = std::make_unique<WindowsChild>();
    child->key = key;
    std::string problem;
    if (state.port == nullptr || !spawn(state.port, launch, *child, problem)) {
        Ending ending;
        ending.startProblem = problem.empty() ? "cannot be started" : problem;
        state.failed.emplace_back(key, ending);
        return;
    }
    // A pipe already connected reads at once; the others once their
    // connection comes through the port.
    for (int s = 0; s < 2; ++s)
        if (!child->reading[s]) readNext(*child, s);
    state.children.push_back(std::move(child));
}

}  // namespace

void ChildWatcher::interrupt(std::size_t) {
    // Nothing to pass on: the child shares this console and this process
    // group, so every console event reaches it with ours.
}

void ChildWatcher::kill(std::size_t key) {
    WindowsChild* child = state_->find(key);
    if (child == nullptr) return;
    if (child->job != nullptr) TerminateJobObject(child->job, 0xC000013A);
    TerminateProcess(child->process, 0xC000013A);
}

void ChildWatcher::wait(std::chrono::milliseconds timeout) {
    State& state = *state_;
    if (!state.failed.empty()) {
        std::deque<std::pair<std::size_t, Ending>> failed;
        failed.swap(state.failed);
        for (auto& entry : failed) state.sink.ended(entry.first, entry.second);
        timeout = std::chrono::milliseconds(0);
    }
    state.reap();
    for (const auto& child : state.children)
        if (!child->open[0] && !child->open[1]) timeout = std::min(timeout, std::chrono::milliseconds(10));
    // Whatever has come (up to a bound, so that a child that writes much
    // cannot keep the caller here), the first packet waited for up to
    // `timeout`.
    DWORD wait = static_cast<DWORD>(timeout.count());
    for (int packets = 0; packets < 256; ++packets, wait = 0) {
        DWORD got = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL done = GetQueuedCompletionStatus(state.port, &got, &key, &overlapped, wait);
        if (overlapped == nullptr) {
            if (!done) break;  // nothing more came
            if (key == interruptKey) state.sink.interrupted(true);
            continue;
        }
        auto* child = reinterpret_cast<WindowsChild*>(key);
        const int stream = overlapped == &child->overlapped[1] ? 1 : 0;
        child->reading[stream] = false;
        if (!done) {
            // The child's end closed (ERROR_BROKEN_PIPE), or the read failed.
            child->open[stream] = false;
            continue;
        }
        if (got > 0) state.sink.output(child->key, stream == 1, child->buffers[stream], got);
        // After the connection (no bytes) or a piece: the next read.
        readNext(*child, stream);
    }
    state.reap();
}

unsigned childrenWithinDescriptorLimit(std::string&) {
    return 0;  // handles have no such small limit
}

void endInterrupted() {
    std::fflush(stdout);
    ExitProcess(0xC000013A);  // STATUS_CONTROL_C_EXIT, as a Ctrl-C ends a program
}

}  // namespace batch
