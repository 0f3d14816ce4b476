#include "process.h"

#include <windows.h>

#include "wide-win32.h"

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The C runtime writes "\n" to a text-mode stream as "\r\n"; dropping the
// "\r" of each "\r\n" gives back exactly the bytes the program printed
// (a printed "\r\n" arrives as "\r\r\n" and comes back as "\r\n").
std::string printedText(const std::string& output) {
    std::string out;
    out.reserve(output.size());
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) out += output[i];
    return out;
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
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, &wideCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    for (const auto& variable : saved)
        SetEnvironmentVariableA(variable.first.c_str(),
                                variable.second.empty() ? nullptr : variable.second.c_str());
    CloseHandle(writeEnd);
    CloseHandle(input);
    if (started) {
        char chunk[4096];
        std::string output;
        while (output.size() < streams.outputKept) {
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
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (readEnd != nullptr) CloseHandle(readEnd);
    return finished;
}
