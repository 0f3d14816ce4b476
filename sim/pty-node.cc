// A virtual node behind a pseudo-terminal: the master side of a pty pair
// runs the virtual adapter's node model, and a program that opens the
// slave side as a serial port talks to it as to a node on a real line.
//
//   pty-node SCENARIO
//
// prints the slave's path on a line of its own, then answers frames until
// SIGTERM or SIGINT. Of the scenario it takes the `node`, `flash` and `log`
// lines, and of `fault` lines the effects drop, crc, status and raw (frames
// are numbered as they arrive, 1 for the first). The log has the virtual
// adapter's format, with `frame>`, `frame<` and `node` events, and a `line`
// event with the terminal settings that the slave's owner made, written
// before a frame whenever they changed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/flash-file.h"
#include "sim/frame-faults.h"
#include "sim/frame.h"
#include "sim/log.h"
#include "sim/node.h"
#include "sim/scenario.h"
#include "sim/text.h"

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

std::string flag(bool on) { return on ? "on" : "off"; }

// The rate of a speed_t in baud. Linux codes rates as B constants, of
// which the higher ones are Linux's own; elsewhere (macOS) a speed_t is the
// rate itself.
std::string speedOf(speed_t speed) {
#ifdef __linux__
    switch (speed) {
    case B9600: return "9600";
    case B115200: return "115200";
    case B230400: return "230400";
    case B460800: return "460800";
    case B500000: return "500000";
    case B921600: return "921600";
    case B1000000: return "1000000";
    case B2000000: return "2000000";
    case B3000000: return "3000000";
    default: return "other";
    }
#else
    return std::to_string(static_cast<unsigned long>(speed));
#endif
}

// The slave's settings in words, as the test reads them.
std::string lineSettings(int master) {
    termios line{};
    if (tcgetattr(master, &line) != 0) return "unknown";
    const tcflag_t size = line.c_cflag & CSIZE;
    std::string text = "speed=" + speedOf(cfgetospeed(&line)) + " in=" + speedOf(cfgetispeed(&line));
    text += " bits=" + std::string(size == CS8 ? "8" : size == CS7 ? "7" : "other");
    text += " parity=" + std::string((line.c_cflag & PARENB) == 0 ? "none" : (line.c_cflag & PARODD) != 0 ? "odd" : "even");
    text += " stop=" + std::string((line.c_cflag & CSTOPB) != 0 ? "2" : "1");
    text += " rtscts=" + flag((line.c_cflag & CRTSCTS) != 0);
    text += " clocal=" + flag((line.c_cflag & CLOCAL) != 0);
    text += " cread=" + flag((line.c_cflag & CREAD) != 0);
    text += " echo=" + flag((line.c_lflag & (ECHO | ECHONL)) != 0);
    text += " canonical=" + flag((line.c_lflag & ICANON) != 0);
    text += " signals=" + flag((line.c_lflag & ISIG) != 0);
    text += " xonxoff=" + flag((line.c_iflag & (IXON | IXOFF)) != 0);
    text += " crlf=" + flag((line.c_iflag & (ICRNL | INLCR | IGNCR)) != 0);
    text += " strip=" + flag((line.c_iflag & (ISTRIP | PARMRK)) != 0);
    text += " output=" + std::string((line.c_oflag & OPOST) != 0 ? "processed" : "raw");
    return text;
}

bool writeAll(int fd, const sim::Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pty-node SCENARIO\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sim::Scenario scenario;
    sim::ScenarioError error;
    if (!in || !sim::parseScenario(text, scenario, error)) {
        std::fprintf(stderr, "pty-node: scenario \"%s\" line %d: %s\n", argv[1], error.line, error.message.c_str());
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        std::perror("pty-node: pseudo-terminal");
        return 1;
    }
    // The slave is not held open here: a program that opens it must find
    // no other process with it open, as a free port on a real line. While
    // no program has it open the master reads as hung up.
    const std::string slave = ptsname(master);

    sim::Log log;
    if (!scenario.logFile.empty()) log.open(scenario.logFile);
    sim::FlashFile flash;
    flash.setPath(scenario.flashFile);
    sim::Node node(scenario.node, &flash);
    sim::FrameFaults faults(scenario.faults);

    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    log.write("node pty " + slave);
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);

    std::string lastSettings;
    std::uint32_t number = 0;
    sim::Bytes pending;
    while (stopping == 0) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        unsigned char chunk[4096];
        const ssize_t n = (ready.revents & POLLIN) != 0 ? read(master, chunk, sizeof chunk) : -1;
        if (n <= 0) {
            // Nobody on the slave side: look again shortly.
            if ((ready.revents & POLLHUP) != 0) usleep(5000);
            continue;
        }
        pending.insert(pending.end(), chunk, chunk + n);

        // Whole frames by their length bytes; a frame cut short waits for
        // the rest of it.
        sim::Bytes rest;
        const std::vector<sim::Bytes> frames = sim::splitFrames(pending, rest);
        pending = rest;
        for (const sim::Bytes& frame : frames) {
            const std::string settings = lineSettings(master);
            if (settings != lastSettings) {
                log.write("line " + settings);
                lastSettings = settings;
            }
            log.write("frame> " + sim::hexBytes(frame));
            const sim::FaultPlan plan = faults.plan(++number, frame);
            const sim::FaultEffects& effects = plan.effects;
            if (plan.matched) log.write("fault frame=" + std::to_string(number) + " " + effects.describe());

            sim::Bytes reply;
            bool replied = false;
            if (effects.raw) {
                reply = *effects.raw;
                replied = true;
            } else if (effects.status) {
                const std::uint8_t type = sim::kindOf(frame) == sim::FrameKind::Request ? frame[4] : 0;
                reply = sim::buildReply(sim::addressOf(frame), type, *effects.status, sim::Bytes());
                replied = true;
            } else {
                const sim::Node::Answer answer = node.receive(frame);
                for (const std::string& event : answer.events) log.write("node " + event);
                if (answer.committed && !flash.path().empty())
                    log.write("node flash " + std::to_string(flash.size()));
                replied = answer.replied;
                reply = answer.reply;
            }
            if (!replied) continue;
            if (effects.crc && !reply.empty()) reply.back() ^= 0xFF;
            if (effects.drop) {
                log.write("frame< dropped");
                continue;
            }
            log.write("frame< " + sim::hexBytes(reply));
            if (!writeAll(master, reply)) log.write("node write failed");
        }
    }
    close(master);
    return 0;
}
