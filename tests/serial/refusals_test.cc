// Why the serial-port library refuses a port, as the built tolvane tells it
// on standard error after "Port Open Failed": one reason per check, each
// naming what it found (the path, the lock file and its holder, the
// holding process, the device's group), and the refused port as it was.
// Also the program's own terminal, which is never taken for a port.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "harness.h"
#include "holder.h"
#include "process.h"
#include "terminal-layer.h"

extern char** environ;

namespace {

// How the program is started, beyond its arguments.
struct Start {
    // Standard input from this file ("" for /dev/null), opened without
    // making it a controlling terminal.
    std::string input;
    // In a session of its own whose controlling terminal is this
    // pseudo-terminal slave ("" for none: the test's own session).
    std::string controlling;
    // As the user nobody (65534) with these supplementary groups, where
    // the test runs as root.
    bool unprivileged = false;
    std::vector<gid_t> groups;
};

const uid_t nobody = 65534;

// Runs the built tolvane on the serial-port library, started as `start`
// says, with standard output and standard error into files in `folder`.
Finished tolvane(const std::vector<std::string>& arguments, const Start& start, const std::string& folder) {
    std::vector<std::string> words = programLauncher();
    words.push_back(TOLVANE_PROGRAM_FILE);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> variables{std::string("TOLVANE_D2XX=") + SERIAL_LIBRARY};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "TOLVANE_D2XX=", 13) != 0 && std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0)
            variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    Finished finished;
    const std::string outFile = folder + "/stdout", errFile = folder + "/stderr";
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open(start.input.empty() ? "/dev/null" : start.input.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) return finished;
    const pid_t child = fork();
    if (child == 0) {
        if (!start.controlling.empty()) {
            // A session leader's terminal, opened without O_NOCTTY and
            // claimed, becomes its controlling terminal.
            if (setsid() < 0) _exit(126);
            const int terminal = open(start.controlling.c_str(), O_RDWR);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
            close(terminal);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (start.unprivileged && (setgroups(start.groups.size(), start.groups.data()) != 0 ||
                                   setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
    std::ifstream output(outFile), errors(errFile);
    finished.output.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
    finished.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    return finished;
}

// The library's reason: what follows the D2XX status in tolvane's one
// line "port ... did not open: STATUS: reason", the only line there is.
std::string reasonIn(const std::string& errors) {
    const std::string head = "tolvane: port \"";
    if (errors.rfind(head, 0) != 0) return "(no \"did not open\" line)";
    if (errors.find('\n') != errors.size() - 1) return "(not one line)";
    const std::string opened = "did not open: ";
    const std::size_t status = errors.find(opened);
    if (status == std::string::npos) return "(no \"did not open\")";
    const std::size_t reason = errors.find(": ", status + opened.size());
    if (reason == std::string::npos) return "(no reason)";
    return errors.substr(reason + 2, errors.size() - 1 - (reason + 2));
}

// The line of a pseudo-terminal as its master sees it.
termios lineOf(const Pty& pty) {
    termios line{};
    tcgetattr(pty.master, &line);
    return line;
}

// The bytes that the slave's side wrote, waiting at the master.
int written(const Pty& pty) {
    int waiting = -1;
    ioctl(pty.master, FIONREAD, &waiting);
    return waiting;
}

bool sameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The slave as another program left it: 115200 baud, canonical with echo.
void setAsLeft(const Pty& pty) {
    termios line = lineOf(pty);
    line.c_lflag |= ICANON | ECHO;
    cfsetispeed(&line, B115200);
    cfsetospeed(&line, B115200);
    tcsetattr(pty.master, TCSANOW, &line);
}

std::string lockFileOf(const Pty& pty) {
    return "/run/lock/LCK.." + pty.slave.substr(5).replace(3, 1, "_");  // LCK..pts_N
}

// One check's refusal: what is set up for it, the path given to -p, and
// the reason that the program must tell.
struct Row {
    std::unique_ptr<Pty> pty;
    std::unique_ptr<Holder> holder;
    std::string path;
    std::string reason;
    Start start;
    bool skip = false;
    std::string skipped;
};

class Refusal : public ProgramTest {
protected:
    // Runs -p row.path -d and checks the refusal, and that the port is as
    // it was: the holder finds its settings and queued bytes, and a port
    // without one has its line unchanged.
    void expectRefused(Row& row) {
        termios before{};
        int waiting = 0;
        if (row.pty) {
            before = lineOf(*row.pty);
            waiting = written(*row.pty);
        }
        const Finished finished = tolvane({"-p", row.path, "-d"}, row.start, pathOf(""));
        EXPECT_EQ(finished.output, std::string(banner) + "Port Open Failed: \"" + row.path + "\"\n");
        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_EQ(reasonIn(finished.errors), row.reason) << finished.errors;
        if (row.holder) {
            const Found found = row.holder->found();
            EXPECT_EQ(found.speed, static_cast<speed_t>(B115200));
            EXPECT_TRUE(found.canonical);
            EXPECT_EQ(found.queued, 7);
        } else if (row.pty) {
            EXPECT_TRUE(sameLine(lineOf(*row.pty), before));
            EXPECT_EQ(written(*row.pty), waiting);  // nothing sent
        }
    }
};

}  // namespace

// Each check that refuses a port says so in words of its own.
TEST_F(Refusal, EachCheckNamesWhatItFound) {
    const std::string fifo = pathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = writeFile("plain-file", {1, 2, 3});
    const group* dialout = getgrnam("dialout");
    const bool root = geteuid() == 0;

    const auto onPty = [](Row& row) {
        row.pty.reset(new Pty);
        row.path = row.pty->slave;
        setAsLeft(*row.pty);
    };
    const auto heldBy = [&](Row& row, Hold hold) {
        onPty(row);
        row.holder.reset(new Holder(*row.pty, hold, hold == Hold::LockFile ? lockFileOf(*row.pty) : ""));
    };
    const auto asNobody = [&](Row& row, mode_t mode, bool inGroup) {
        row.skip = !root || dialout == nullptr;
        row.skipped = "needs root and the group dialout";
        if (row.skip) return;
        row.start.unprivileged = true;
        if (inGroup) row.start.groups.push_back(dialout->gr_gid);
        if (chown(row.path.c_str(), 0, dialout->gr_gid) != 0 || chmod(row.path.c_str(), mode) != 0) row.skip = true;
    };
    const auto process = [](const Holder& holder) {
        return "process " + std::to_string(holder.pid()) + " (port-holder)";
    };

    const struct {
        const char* title;
        std::function<void(Row&)> make;
    } rows[] = {
        {"no such path", [&](Row& row) {
             row.path = "/dev/tolvane-no-such-port";
             row.reason = "/dev/tolvane-no-such-port: no such device";
         }},
        {"a character device without a terminal", [&](Row& row) {
             row.path = "/dev/null";
             row.reason = "/dev/null is not a serial port (a character device without a terminal, of the kernel's "
                          "\"mem\" class)";
         }},
        {"a FIFO", [&](Row& row) {
             row.path = fifo;
             row.reason = fifo + " is a FIFO, not a serial port";
         }},
        {"a regular file", [&](Row& row) {
             row.path = file;
             row.reason = file + " is a regular file, not a serial port";
         }},
        {"a directory", [&](Row& row) {
             row.path = pathOf("folder");
             mkdir(row.path.c_str(), 0700);
             row.reason = row.path + " is a directory, not a serial port";
         }},
        {"a UUCP lock file of a live process", [&](Row& row) {
             heldBy(row, Hold::LockFile);
             row.reason = row.path + " is locked: " + lockFileOf(*row.pty) + " is held by " + process(*row.holder);
         }},
        {"another program with the port open", [&](Row& row) {
             heldBy(row, Hold::Plain);
             row.reason = row.path + " is open in another program: " + process(*row.holder);
         }},
        {"an flock of a program that this user cannot see", [&](Row& row) {
             heldBy(row, Hold::Flock);
             asNobody(row, 0666, false);
             row.reason = row.path + " is locked (flock) by " + process(*row.holder);
         }},
        {"the exclusive flag of a program that this user cannot see", [&](Row& row) {
             heldBy(row, Hold::Exclusive);
             asNobody(row, 0666, false);
             row.reason = row.path + " is in exclusive use (its TIOCEXCL flag is set), yet no process of yours has it "
                                     "open: another user's program holds it, or a program that was killed left the "
                                     "flag set (unplug the adapter and plug it in again; root may open it anyway)";
         }},
        {"permission denied, not in the device's group", [&](Row& row) {
             onPty(row);
             asNobody(row, 0660, false);
             row.reason = "permission denied on " + row.path +
                          ": it belongs to group dialout, which you are not in (sudo usermod -aG dialout $USER, "
                          "then log in again)";
         }},
        {"permission denied, in the device's group", [&](Row& row) {
             onPty(row);
             asNobody(row, 0600, true);
             row.reason = "permission denied on " + row.path +
                          ", although you are in its group dialout: its mode 0600 lets the group neither read nor "
                          "write it";
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        Row row;
        r.make(row);
        if (row.holder) {
            ASSERT_TRUE(row.holder->ok());
        }
        if (row.skip) {
            std::printf("skipped: %s (%s)\n", r.title, row.skipped.c_str());
            continue;
        }
        expectRefused(row);
    }
}

// A program that set the exclusive flag and was killed, on a
// pseudo-terminal whose master lives on: the flag stays set with no
// process on the slave, and the refusal says that, not that a program
// holds the port. The flag and the line stay as the killed program left
// them.
TEST_F(Refusal, ExclusiveFlagOfAKilledProgram) {
    if (!terminalLayer().exclusiveFlag) GTEST_SKIP() << "the terminal layer cannot read the exclusive flag back";
    if (geteuid() != 0) GTEST_SKIP() << "only root opens a port whose exclusive flag is set";
    Row row;
    row.pty.reset(new Pty);
    row.path = row.pty->slave;
    {
        Holder killed(*row.pty, Hold::Exclusive, "");
        ASSERT_TRUE(killed.ok());
        killed.end();
    }
    ASSERT_TRUE(foundOn(row.path).exclusive);
    row.reason = row.path + " has its exclusive flag (TIOCEXCL) set, but no process has it open: a program that was "
                            "killed left it set (clear it with TIOCNXCL, or unplug the adapter and plug it in "
                            "again; this library clears no flag that it did not set)";
    expectRefused(row);
    const Found after = foundOn(row.path);
    EXPECT_TRUE(after.exclusive);
    EXPECT_EQ(after.speed, static_cast<speed_t>(B115200));
    EXPECT_TRUE(after.canonical);
}

// The program's own terminal, by any name, is never its port: /dev/tty, a
// link to its controlling terminal, /proc/self/fd/0 and /dev/stdin on a
// terminal, /dev/console. Nothing of that terminal changes, and nothing
// is written to it (the program would set it to 1,000,000 baud, raw, and
// send its request).
TEST_F(Refusal, OwnTerminalIsNoPort) {
    Pty terminal;
    ASSERT_FALSE(terminal.slave.empty());
    setAsLeft(terminal);
    const std::string link = pathOf("port-link");
    ASSERT_EQ(symlink(terminal.slave.c_str(), link.c_str()), 0);
    Start controlled;
    controlled.controlling = terminal.slave;
    Start onInput;
    onInput.input = terminal.slave;
    const struct {
        const char* title;
        std::string path;
        Start start;
        std::string reason;
        bool run;
    } cases[] = {
        {"/dev/tty", "/dev/tty", controlled, "/dev/tty is the program's own terminal, not a serial port", true},
        {"a link to the controlling terminal", link, controlled,
         link + " is the program's own terminal (its controlling terminal, " + terminal.slave + "), not a serial port",
         true},
        {"/proc/self/fd/0 on a terminal", "/proc/self/fd/0", onInput,
         "/proc/self/fd/0 is the program's own terminal (its standard input, " + terminal.slave + "), not a serial port",
         true},
        {"/dev/stdin on a terminal", "/dev/stdin", onInput,
         "/dev/stdin is the program's own terminal (its standard input, " + terminal.slave + "), not a serial port",
         true},
        {"/dev/console", "/dev/console", Start(), "/dev/console is the system console, not a serial port",
         access("/dev/console", F_OK) == 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (!c.run) {
            std::printf("skipped: %s (not seen here)\n", c.title);
            continue;
        }
        const termios before = lineOf(terminal);
        const Finished finished = tolvane({"-p", c.path, "-d"}, c.start, pathOf(""));
        EXPECT_EQ(finished.output, std::string(banner) + "Port Open Failed: \"" + c.path + "\"\n");
        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_EQ(reasonIn(finished.errors), c.reason) << finished.errors;
        const termios after = lineOf(terminal);
        EXPECT_TRUE(sameLine(after, before));
        EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B115200));
        EXPECT_EQ(written(terminal), 0);  // no request went out on it
    }
}
