// Pseudo-terminals and the programs that hold them, for the tests of the
// serial-port library against ports of other programs: a pair whose
// master the test keeps, what a holder left on a port, and a holder
// process.
#ifndef TOLVANE_TESTS_SERIAL_HOLDER_H
#define TOLVANE_TESTS_SERIAL_HOLDER_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A pseudo-terminal pair; the test holds the master.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master = -1;
    std::string slave;
};

// What a holder left on its port, read through a descriptor of the test's
// own (opened and closed while the holder still has the port).
struct Found {
    speed_t speed = 0;
    bool canonical = false;
    bool echo = false;
    int queued = -1;
    bool exclusive = false;
};

inline Found foundFrom(int fd) {
    Found found;
    termios line{};
    if (tcgetattr(fd, &line) == 0) {
        found.speed = cfgetospeed(&line);
        found.canonical = (line.c_lflag & ICANON) != 0;
        found.echo = (line.c_lflag & ECHO) != 0;
    }
    ioctl(fd, FIONREAD, &found.queued);
    int exclusive = 0;
    found.exclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    return found;
}

inline Found foundOn(const std::string& slave) {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Found();
    const Found found = foundFrom(fd);
    close(fd);
    return found;
}

// How another program holds the port.
enum class Hold { Plain, Exclusive, Flock, LockFile };

// Another program on the port: a child process named "port-holder" that
// opens the slave, sets it to 115200 baud, canonical with echo, holds it
// as `hold` says (the lock file `lockFile`), and waits until it is killed,
// telling on request what it finds on its port. Seven bytes wait in its
// input queue.
class Holder {
public:
    Holder(const Pty& pty, Hold hold, const std::string& lockFile) : lockFile_(lockFile) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(ask_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, "port-holder");
            close(ready[0]);
            const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
            termios line{};
            tcgetattr(fd, &line);
            line.c_lflag |= ICANON | ECHO;
            cfsetispeed(&line, B115200);
            cfsetospeed(&line, B115200);
            tcsetattr(fd, TCSANOW, &line);
            if (hold == Hold::Exclusive) ioctl(fd, TIOCEXCL);
            if (hold == Hold::Flock) flock(fd, LOCK_EX);
            if (hold == Hold::LockFile) {
                std::FILE* lock = std::fopen(lockFile.c_str(), "w");
                std::fprintf(lock, "%10d\n", static_cast<int>(getpid()));
                std::fclose(lock);
            }
            if (write(ready[1], "r", 1) != 1) _exit(1);
            // Each byte asks; the answer is what the holder finds.
            char asked = 0;
            while (read(ask_[0], &asked, 1) == 1) {
                const Found found = foundFrom(fd);
                if (write(ready[1], &found, sizeof found) != static_cast<ssize_t>(sizeof found)) _exit(1);
            }
            _exit(0);
        }
        close(ready[1]);
        close(ask_[0]);
        answers_ = ready[0];
        char c = 0;
        ok_ = read(answers_, &c, 1) == 1;
        ok_ = ok_ && write(pty.master, "queued\n", 7) == 7;
    }

    // What the holder finds on its port now.
    Found found() const {
        Found found;
        if (write(ask_[1], "?", 1) != 1 || read(answers_, &found, sizeof found) != static_cast<ssize_t>(sizeof found))
            return Found();
        return found;
    }
    // Kills the holder now, as a program killed while it has the port:
    // whatever it set on the port stays.
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~Holder() {
        close(ask_[1]);
        close(answers_);
        end();
        if (!lockFile_.empty()) unlink(lockFile_.c_str());
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string lockFile_;
    int ask_[2] = {-1, -1};
    int answers_ = -1;
};


#endif  // TOLVANE_TESTS_SERIAL_HOLDER_H
