// The floor the several-boards benchmark measures tolvane-batch against:
// a program that makes only the system calls any one-process-per-board
// batch must make, and nothing else. It runs `tolvane -s`, then
// `tolvane -p VA0000<n> -w IMAGE` for n = 1..16 at once, each with its
// standard output and standard error through pipes, reads them all with
// one poll() that rests 20 ms after each read (as tolvane-batch does),
// and waits for each. It parses nothing and prints nothing. With --then,
// it then runs CMD through /bin/sh -c sixteen times at once, each with the
// board's variables in its environment and its output through pipes, as a
// check after each write does.
//
//   batch-floor -w IMAGE [--then CMD]     (TOLVANE_PROGRAM names the tolvane)
//
// Built without the C++ runtime (C calls only), and named tolvane-batch
// in its own folder, so that bench/batch-rusage.cc measures it the same
// way.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char** environ;

namespace {

pid_t start(char** argv, int* output, int* error, char** environment = environ) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_adddup2(&files, err[1], 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv, environment) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);
    close(err[1]);
    *output = out[0];
    *error = err[0];
    return pid;
}

void readAll(int count, const int* streams) {
    pollfd fds[64];
    char buffer[16384];
    int open = count;
    for (int i = 0; i < count; ++i) fds[i] = pollfd{streams[i], POLLIN, 0};
    while (open > 0) {
        if (poll(fds, static_cast<nfds_t>(count), -1) < 0) continue;
        for (int i = 0; i < count; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        usleep(20000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    char* program = getenv("TOLVANE_PROGRAM");
    const bool checks = argc == 5 && strcmp(argv[3], "--then") == 0;
    if ((argc != 3 && !checks) || strcmp(argv[1], "-w") != 0 || program == nullptr) {
        fprintf(stderr, "usage: TOLVANE_PROGRAM=tolvane batch-floor -w IMAGE [--then CMD]\n");
        return 2;
    }
    int streams[64];
    char scanFlag[] = "-s";
    char* scan[] = {program, scanFlag, nullptr};
    const pid_t scanning = start(scan, &streams[0], &streams[1]);
    readAll(2, streams);
    waitpid(scanning, nullptr, 0);

    char names[16][16];
    char portFlag[] = "-p";
    char writeFlag[] = "-w";
    pid_t boards[16];
    for (int i = 0; i < 16; ++i) {
        snprintf(names[i], sizeof names[i], "VA%06d", i + 1);
        char* arguments[] = {program, portFlag, names[i], writeFlag, argv[2], nullptr};
        boards[i] = start(arguments, &streams[2 * i], &streams[2 * i + 1]);
    }
    readAll(32, streams);
    for (pid_t board : boards) waitpid(board, nullptr, 0);
    if (!checks) return 0;

    // Each check's environment: this one's and the board's seven names.
    int inherited = 0;
    while (environ[inherited] != nullptr) ++inherited;
    const char* const names7[] = {"TOLVANE_SLOT", "TOLVANE_USB_PORT", "TOLVANE_PORT", "TOLVANE_SERIAL",
                                  "TOLVANE_CHIP", "TOLVANE_IMAGE", "TOLVANE_SHA256"};
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    pid_t ran[16];
    for (int i = 0; i < 16; ++i) {
        char** environment = static_cast<char**>(calloc(static_cast<size_t>(inherited) + 8, sizeof(char*)));
        for (int k = 0; k < inherited; ++k) environment[k] = environ[k];
        for (int k = 0; k < 7; ++k) {
            char* variable = static_cast<char*>(malloc(512));
            snprintf(variable, 512, "%s=%s", names7[k], names[i]);
            environment[inherited + k] = variable;
        }
        char* arguments[] = {shell, dashC, argv[4], nullptr};
        ran[i] = start(arguments, &streams[2 * i], &streams[2 * i + 1], environment);
    }
    readAll(32, streams);
    for (pid_t check : ran) waitpid(check, nullptr, 0);
    return 0;
}
