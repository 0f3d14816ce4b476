// Runs one command and prints what the operating system accounted to it
// and, apart, to the children it waited for:
//
//   batch-measure <program> [arguments...]
//   -> "<wall µs> <own CPU µs> <children's CPU µs> <own peak resident KiB> <exit status>"
//
// The command's standard output goes to /dev/null. Its own and its
// children's CPU (user + system) are read from /proc (Linux) once it has
// ended and before it is reaped; its peak memory while it runs. It is
// started with posix_spawn, so that it carries none of the cost of a copy
// of this process (as a fork's child would). BATCH_PRELOAD, when set, is
// its LD_PRELOAD (and not this program's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: batch-measure <program> [arguments...]\n");
        return 2;
    }
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) variables.emplace_back(*variable);
    if (const char* preload = std::getenv("BATCH_PRELOAD")) variables.push_back(std::string("LD_PRELOAD=") + preload);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(&variable[0]);
    environment.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[1], &files, nullptr, argv + 1, environment.data()) != 0) {
        std::fprintf(stderr, "batch-measure: %s cannot be started\n", argv[1]);
        return 127;
    }
    // Its peak memory while it runs (an ended process has none to read).
    const std::string proc = "/proc/" + std::to_string(child);
    long long peak = 0;
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == child)
            break;
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0 && std::atoll(line.c_str() + 6) > peak) peak = std::atoll(line.c_str() + 6);
        usleep(2000);
    }
    const auto end = std::chrono::steady_clock::now();
    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command's name in parentheses: 14 utime, 15 stime,
    // 16 cutime, 17 cstime (clock ticks).
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long values[20] = {};
    for (int i = 3; i <= 17 && fields >> field; ++i) values[i] = std::atoll(field.c_str());
    const double tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    int code = 0;
    waitpid(child, &code, 0);
    std::printf("%lld %.0f %.0f %lld %d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()),
                (values[14] + values[15]) * tick, (values[16] + values[17]) * tick, peak,
                WIFEXITED(code) ? WEXITSTATUS(code) : 128 + WTERMSIG(code));
    return 0;
}
