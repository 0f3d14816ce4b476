/*
 * Answers questions about the console and the host through the Win32 API, and turns wide strings
 * into narrow ones before returning them. The functions hand nothing to each other; those that
 * need the standard output handle fetch it themselves. outputIsTerminal also changes the console's
 * mode and code page, so it has to run before escape sequences are written.
 */
#include "batch/console.h"

#include <ctime>

#include "batch/text-win32.h"

namespace batch {

std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<std::string> words;
    int count = 0;
    wchar_t** given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr) {
        for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
        return words;
    }
    for (int i = 0; i < count; ++i) words.push_back(narrow(given[i]));
    // The array and its strings are one block, so a single free after the last copy is enough.
    LocalFree(given);
    return words;
}

bool outputIsTerminal() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which tells redirected output from a console.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING: the escape sequences of the display.
    if (!SetConsoleMode(out, mode | 0x0004)) return false;
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

void terminalSize(int& rows, int& columns) {
    CONSOLE_SCREEN_BUFFER_INFO information;
    rows = columns = 0;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &information)) return;
    // The window's edges are inclusive, hence the 1: Top 0 and Bottom 29 are 30 rows.
    rows = information.srWindow.Bottom - information.srWindow.Top + 1;
    columns = information.srWindow.Right - information.srWindow.Left + 1;
}

std::string hostName() {
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
    // On success `size` holds the length of the name without its ending zero.
    return narrow(std::wstring(name, size));
}

void ringBell(unsigned times) {
    const std::string bells(times, '\a');
    DWORD mode = 0;
    DWORD written = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
        WriteFile(out, bells.data(), static_cast<DWORD>(bells.size()), &written, nullptr);
        return;
    }
    // The console this process is attached to, when it has one: opened at
    // the first bell.
    static const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
        WriteFile(console, bells.data(), static_cast<DWORD>(bells.size()), &written, nullptr);
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts;
    // This platform's gmtime_s takes the result first, the reverse of C11's order.
    gmtime_s(&parts, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace batch
