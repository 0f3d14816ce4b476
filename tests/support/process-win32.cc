#include "process.h"

#include <windows.h>

#include "command-line-win32.h"
#include "wide-win32.h"

namespace {

// Reads a pipe to its end in a thread of its own, so that standard error
// never fills while standard output is read.
struct PipeReader {
    HANDLE pipe = nullptr;
    std::string bytes;
    HANDLE thread = nullptr;

    static DWORD WINAPI readAll(void* self) {
        PipeReader& reader = *static_cast<PipeReader*>(self);
        char chunk[4096];
        DWORD n = 0;
        while (ReadFile(reader.pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) reader.bytes.append(chunk, n);
        return 0;
    }
};

// The test's own process lets console events pass: they are meant for the
// program under test, which shares its console.
BOOL WINAPI letPass(DWORD) { return TRUE; }

// Sends the stop: a console event to every process on this console (the
// program under test and this one), or the end of the process. False when
// it cannot be sent: a process without a console (Wine without a display
// gives none, and cannot make one) has no console events to send.
bool sendStop(Stop stop, HANDLE process) {
    static const BOOL passing = SetConsoleCtrlHandler(letPass, TRUE);
    (void)passing;
    if (stop == Stop::Kill) return TerminateProcess(process, 1) != 0;
    return GenerateConsoleCtrlEvent(stop == Stop::Interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0) != 0;
}

}  // namespace

// Wine starts a Windows program by itself: nothing goes before it.
const std::vector<std::string>& programLauncher() {
    static const std::vector<std::string> none;
    return none;
}

Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment, const Streams& streams) {
    Finished finished;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return finished;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PipeReader errors;
    HANDLE errorsWriteEnd = nullptr;
    if (streams.errorsKept) {
        if (!CreatePipe(&errors.pipe, &errorsWriteEnd, &inheritable, 0)) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return finished;
        }
        SetHandleInformation(errors.pipe, HANDLE_FLAG_INHERIT, 0);
    }
    // The input is in its pipe before the program starts; the pipe's
    // buffer is made large enough for it, so this never waits.
    HANDLE input = nullptr;
    if (streams.input) {
        HANDLE inputWriteEnd = nullptr;
        const DWORD size = static_cast<DWORD>(streams.input->size());
        if (size > 4096 || !CreatePipe(&input, &inputWriteEnd, &inheritable, 4096)) {
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return finished;
        }
        DWORD written = 0;
        if (size > 0) WriteFile(inputWriteEnd, streams.input->data(), size, &written, nullptr);
        CloseHandle(inputWriteEnd);
    } else {
        input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            0, nullptr);
    }

    // The arguments are UTF-8; the program gets their Unicode text.
    std::string commandLine = quoted(program);
    for (const std::string& argument : arguments) commandLine += " " + quoted(argument);
    std::wstring wideCommandLine = wide(commandLine);

    // The child inherits this process's environment, changed for the call.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& variable : environment) {
        char old[32768];
        const DWORD length = GetEnvironmentVariableA(variable.first.c_str(), old, sizeof old);
        saved.emplace_back(variable.first, length > 0 && length < sizeof old ? std::string(old, length) : "");
        SetEnvironmentVariableA(variable.first.c_str(),
                                variable.second.empty() ? nullptr : variable.second.c_str());
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errorsWriteEnd != nullptr ? errorsWriteEnd : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, &wideCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    for (const auto& variable : saved)
        SetEnvironmentVariableA(variable.first.c_str(),
                                variable.second.empty() ? nullptr : variable.second.c_str());
    CloseHandle(writeEnd);
    CloseHandle(input);
    if (errorsWriteEnd != nullptr) CloseHandle(errorsWriteEnd);
    if (started && errors.pipe != nullptr) errors.thread = CreateThread(nullptr, 0, PipeReader::readAll, &errors, 0, nullptr);
    if (started) {
        char chunk[4096];
        std::string output;
        int stopsLeft = streams.stop == Stop::None ? 0 : streams.stopCount;
        while (output.size() < streams.outputKept) {
            if (stopsLeft > 0 && printedText(output).find(streams.stopWhen) != std::string::npos) {
                Sleep(finished.stopped ? streams.stopInterval : streams.stopDelay);
                if (sendStop(streams.stop, process.hProcess)) {
                    finished.stopped = true;
                    --stopsLeft;
                } else {
                    // Nothing to wait for: the test cannot go on.
                    finished.stopRefused = true;
                    stopsLeft = 0;
                    TerminateProcess(process.hProcess, 1);
                }
                continue;
            }
            const std::size_t left = streams.outputKept - output.size();
            DWORD n = 0;
            if (!ReadFile(readEnd, chunk, static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk), &n,
                          nullptr) ||
                n == 0)
                break;
            output.append(chunk, n);
        }
        // A reader that leaves: the program's later writes fail.
        CloseHandle(readEnd);
        readEnd = nullptr;
        finished.output = printedText(output);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        finished.exitCode = static_cast<int>(code);
        if (errors.thread != nullptr) {
            WaitForSingleObject(errors.thread, INFINITE);
            CloseHandle(errors.thread);
        }
        finished.errors = printedText(errors.bytes);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (readEnd != nullptr) CloseHandle(readEnd);
    if (errors.pipe != nullptr) CloseHandle(errors.pipe);
    return finished;
}
