#include "batch/process.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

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

/// One child's process and the read ends of its pipes.
struct WindowsChild {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    std::mutex mutex;
    bool ended = false;  // under `mutex`: TerminateProcess no longer

    ~WindowsChild() {
        for (HANDLE handle : {output, error, process})
            if (handle != nullptr) CloseHandle(handle);
    }
    /// Up to `size` bytes of standard output (`fromError` false) or
    /// standard error (true); 0 at their end.
    std::size_t read(bool fromError, char* buffer, std::size_t size) {
        DWORD got = 0;
        if (!ReadFile(fromError ? error : output, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
        return got;
    }
};

/// Starts a child; false with `problem` set.
bool spawn(const std::string& program, const std::vector<std::string>& arguments, WindowsChild& child,
           std::string& problem) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output[2] = {nullptr, nullptr};
    HANDLE error[2] = {nullptr, nullptr};
    if (!CreatePipe(&output[0], &output[1], &inheritable, 0) || !CreatePipe(&error[0], &error[1], &inheritable, 0)) {
        problem = systemMessage(GetLastError());
        for (HANDLE handle : {output[0], output[1], error[0], error[1]})
            if (handle != nullptr) CloseHandle(handle);
        return false;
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
        return false;
    }
    CloseHandle(process.hThread);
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
    struct Owned {
        std::size_t key = 0;
        WindowsChild child;
        std::thread thread;
    };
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
ChildWatcher::State* watcher = nullptr;
bool caughtAny = false;  // under `watching`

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
    {
        std::lock_guard<std::mutex> lock(watching);
        watcher = state_.get();
    }
    catchInterrupts();
}

ChildWatcher::~ChildWatcher() {
    {
        std::lock_guard<std::mutex> lock(watching);
        watcher = nullptr;
    }
    for (State::Owned& owned : state_->children) {
        {
            std::lock_guard<std::mutex> lock(owned.child.mutex);
            if (!owned.child.ended) TerminateProcess(owned.child.process, 0xC000013A);
        }
        owned.thread.join();
    }
}

void ChildWatcher::start(std::size_t key, const std::string& program, const std::vector<std::string>& arguments) {
    State& state = *state_;
    state.children.emplace_back();
    State::Owned& owned = state.children.back();
    owned.key = key;
    std::string problem;
    if (!spawn(program, arguments, owned.child, problem)) {
        state.children.pop_back();
        Ending ending;
        ending.startProblem = problem.empty() ? "cannot be started" : problem;
        state.push({State::Event::Kind::Ended, key, {}, ending});
        return;
    }
    WindowsChild& child = owned.child;
    const auto readStream = [&child, &state, key](bool error) {
        char buffer[16384];
        for (std::size_t n; (n = child.read(error, buffer, sizeof buffer)) > 0;) {
            state.push({error ? State::Event::Kind::Error : State::Event::Kind::Output, key, std::string(buffer, n), {}});
            if (!error && n < sizeof buffer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    owned.thread = std::thread([&child, &state, key, readStream] {
        std::thread errors([readStream] { readStream(true); });
        readStream(false);
        errors.join();
        WaitForSingleObject(child.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.process, &code);
        {
            std::lock_guard<std::mutex> lock(child.mutex);
            child.ended = true;
        }
        Ending ending;
        ending.status = code;
        state.push({State::Event::Kind::Ended, key, {}, ending});
    });
}

void ChildWatcher::interrupt(std::size_t) {
    // Nothing to pass on: the child shares this console and this process
    // group, so every console event reaches it with ours.
}

void ChildWatcher::kill(std::size_t key) {
    State::Owned* owned = state_->find(key);
    if (owned == nullptr) return;
    std::lock_guard<std::mutex> lock(owned->child.mutex);
    if (!owned->child.ended) TerminateProcess(owned->child.process, 0xC000013A);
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
            // Its reader is done: let it go, so that a long --watch keeps none.
            for (auto owned = state.children.begin(); owned != state.children.end(); ++owned) {
                if (owned->key != event.key) continue;
                owned->thread.join();
                state.children.erase(owned);
                break;
            }
            state.sink.ended(event.key, event.ending);
            break;
        case State::Event::Kind::Interrupt:
            state.sink.interrupted(true);
            break;
        }
    }
}

unsigned childrenWithinDescriptorLimit(std::string&) {
    return 0;  // handles have no such small limit
}

void endInterrupted() {
    std::fflush(stdout);
    ExitProcess(0xC000013A);  // STATUS_CONTROL_C_EXIT, as a Ctrl-C ends a program
}

}  // namespace batch
