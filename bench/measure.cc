// Runs one command and prints what the operating system accounted to it:
//
//   measure <program> [arguments...]
//   -> "<user µs> <system µs> <peak resident KiB> <wall µs> <exit status>"
//
// The command's standard output goes to /dev/null. The figures come from
// wait4's resource usage of the child (Linux and other POSIX systems);
// getrusage(RUSAGE_CHILDREN) would mix in every earlier child.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure <program> [arguments...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 1;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        std::perror("measure: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("measure: wait4");
        return 1;
    }
    const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
    const long long user = usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec;
    const long long system = usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
    std::printf("%lld %lld %ld %.0f %d\n", user, system, usage.ru_maxrss, wall.count(),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
