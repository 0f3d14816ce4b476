#include "session.h"

#include <fstream>
#include <sstream>

#include <windows.h>

#include "command-line-win32.h"
#include "wide-win32.h"

namespace {

std::wstring text(const std::string& utf8) {
    return std::wstring(wide(utf8).c_str());
}

std::string readAll(const std::string& path) {
    std::ifstream in(text(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

struct Session::State {
    PROCESS_INFORMATION process = {};
    bool running = false;
};

bool terminalsAvailable() {
    return false;
}

Session::Session(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment, const std::string& outputFile,
                 const std::string& errorFile, bool, unsigned short, unsigned short)
    : state_(new State), outputFile_(outputFile) {
    // The program shares a console of this process's own, so that a
    // console Ctrl-C can reach it (Wine's console of a program started
    // from a Unix shell takes no control events). The standard handles
    // stay where they were.
    static const bool ownConsole = [] {
        const HANDLE handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                   GetStdHandle(STD_ERROR_HANDLE)};
        FreeConsole();
        const bool made = AllocConsole() != 0;
        SetStdHandle(STD_INPUT_HANDLE, handles[0]);
        SetStdHandle(STD_OUTPUT_HANDLE, handles[1]);
        SetStdHandle(STD_ERROR_HANDLE, handles[2]);
        return made;
    }();
    (void)ownConsole;
    for (const auto& change : environment)
        SetEnvironmentVariableW(text(change.first).c_str(),
                                change.second.empty() ? nullptr : text(change.second).c_str());
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const HANDLE out = CreateFileW(text(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = CreateFileW(text(errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);
    std::string utf8 = quoted(program);
    for (const std::string& argument : arguments) utf8 += " " + quoted(argument);
    std::wstring line = text(utf8);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // On this process's console, in its process group, as a program
    // started from a command prompt: a console Ctrl-C reaches it.
    state_->running = CreateProcessW(text(program).c_str(), &line[0], nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &state_->process) != 0;
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    for (const auto& change : environment) SetEnvironmentVariableW(text(change.first).c_str(), nullptr);
}

Session::~Session() {
    if (state_->running) {
        TerminateProcess(state_->process.hProcess, 1);
        wait();
    }
}

bool Session::started() const {
    return state_->running;
}

std::string Session::output() const {
    return printedText(readAll(outputFile_));
}

bool Session::interrupt() {
    // A Ctrl-C on the console reaches every process on it; the test itself
    // lets it pass (set only now: programs started later would inherit it).
    SetConsoleCtrlHandler(nullptr, TRUE);
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
}

Ended Session::wait() {
    Ended ended;
    if (!state_->running) return ended;
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state_->process.hProcess, &code);
    ended.status = code;
    CloseHandle(state_->process.hThread);
    CloseHandle(state_->process.hProcess);
    state_->running = false;
    return ended;
}
