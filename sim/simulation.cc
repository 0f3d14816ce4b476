/*
 * Runs the work of each D2XX call against simulated adapters and nodes, and sets all of it up from
 * a scenario when the object is built. A call's handle becomes a number, the number finds an
 * adapter in the table, and the adapter's index finds its board and its lock. Written bytes pass
 * the fault rules, are split into frames and go to the board's node; replies wait on that board's
 * line until a read takes them. Adapters without a board of their own share board 0, and so share
 * its node and reply line. When the link model is on, enter and leave must bracket each call,
 * because sends, replies, reads and log times all use its clock.
 */
#include "sim/simulation.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/text.h"

namespace sim {

// The return time is set before the scenario loads, so the first enter counts the loading as host
// time too.
Simulation::Simulation() : lastReturn_(std::chrono::steady_clock::now()) {
    loadScenario();
}

// The enter here has no matching leave: it passes the last stretch of host time to the model
// before the totals are printed, and adds nothing to inside_.
Simulation::~Simulation() {
    if (link_.on()) {
        enter();  // the host's time after its last call
        logLinkTotals();
    }
    log_.write("library unload");
}

// Passes fractional microseconds to the model: a host pause of 1.5 ms arrives as 1500.0. Without
// the link model neither clock reading is taken.
void Simulation::enter() {
    if (!link_.on()) return;
    lastEnter_ = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::micro> host = lastEnter_ - lastReturn_;
    link_.pass(host.count());
}

// Needs the enter of the same call before it, since it measures from lastEnter_. The time goes
// into inside_ and is not passed to the link model, so the simulation's own work does not count as
// host time.
void Simulation::leave() {
    if (!link_.on()) return;
    lastReturn_ = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::micro> adapter = lastReturn_ - lastEnter_;
    inside_ += adapter.count();
}

void Simulation::logLinkTotals() {
    char text[200];
    // Times are kept in microseconds and printed in milliseconds: an inside_ of 2500 prints as
    // adapter=2.500. The two byte counts are not scaled.
    std::snprintf(text, sizeof text,
                  "link elapsed=%.3f host=%.3f waited=%.3f wire=%.3f node=%.3f out=%llu in=%llu adapter=%.3f",
                  link_.now() / 1000, link_.hostTime() / 1000, link_.waited() / 1000,
                  link_.wireTime() / 1000, link_.nodeTime() / 1000,
                  static_cast<unsigned long long>(link_.bytesOut()),
                  static_cast<unsigned long long>(link_.bytesIn()), inside_ / 1000);
    log_.write(text);
}

// The order matters: the log file's name may come from the scenario, so the scenario is parsed
// first and its outcome logged once the log is open. Problems are kept as text until then, and
// none of them stops the load.
void Simulation::loadScenario() {
    const char* path = std::getenv("TOLVANE_VIRTUAL_SCENARIO");
    const char* logPath = std::getenv("TOLVANE_VIRTUAL_LOG");
    const bool fromFile = path != nullptr && *path != '\0';

    Scenario scenario;
    std::string problem;
    if (!fromFile) {
        scenario = defaultScenario();
    } else {
        std::ifstream in(path, std::ios::binary);
        // A file that did not open gives an empty text here. The is_open test below comes before
        // parsing, so that case is reported as unreadable and not taken for an empty scenario.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ScenarioError error;
        if (!in.is_open())
            problem = quoted(path) + ": cannot be read";
        else if (!parseScenario(text, scenario, error))
            problem = quoted(path) + " line " + std::to_string(error.line) + ": " + error.message;
    }

    // The variable wins over the scenario's own `log` line.
    std::string logFile = logPath != nullptr && *logPath != '\0' ? logPath : scenario.logFile;
    // "%p": this process's id, so that processes of one scenario keep logs of their own.
    for (std::size_t at = logFile.find("%p"); at != std::string::npos; at = logFile.find("%p", at))
        logFile.replace(at, 2, std::to_string(processId()));
    if (!logFile.empty() && !log_.open(logFile))
        std::fprintf(stderr, "virtual adapter: log %s cannot be opened\n", sim::quoted(logFile).c_str());
    log_.write("library load");

    if (!problem.empty()) {
        std::fprintf(stderr, "virtual adapter: scenario %s\n", problem.c_str());
        log_.write("scenario error " + problem);
        // After a parse error the scenario still holds what the earlier lines set, so it is
        // cleared as a whole. The log file's name was taken from it above, so a `log` line ahead
        // of the error still decides where the error is logged.
        scenario = Scenario();  // no adapters, no rules: nothing misleading to show
    } else {
        log_.write(fromFile ? "scenario " + quoted(path) : std::string("scenario default"));
    }

    scenario_ = scenario;
    // Stays empty after a failed load as well as for the default scenario; claim reads an empty
    // path as "no locking".
    if (fromFile && problem.empty()) scenarioPath_ = path;
    adapters_ = Adapters(scenario.adapters);
    // The callbacks are set on the new table, after the assignment that replaces the old one. They
    // index locks_, which is filled further down, so no adapter may be opened before this function
    // ends.
    adapters_.setClaim([this](std::size_t adapter) { return claim(adapter); },
                       [this](std::size_t adapter) { locks_[adapter]->release(); });
    boards_.clear();
    // Board 0 exists even when there are no adapters, which gives boardOf something to fall back
    // on. With three adapters of which the second has its own settings, boardOfAdapter_ ends as 0,
    // 1, 0.
    boards_.push_back(std::make_unique<Board>(scenario.node, scenario.flashFile));
    boardOfAdapter_.assign(scenario.adapters.size(), 0);
    locks_.clear();
    for (std::size_t i = 0; i < scenario.adapters.size(); ++i) {
        locks_.push_back(std::make_unique<AdapterLock>());
        for (const BoardSettings& board : scenario.boards) {
            if (board.serial != scenario.adapters[i].serial) continue;
            // A board listed for its flash file alone still gets a separate node, built from the
            // scenario's node settings. Were a serial listed twice, the later entry would be the
            // one in use.
            boards_.push_back(std::make_unique<Board>(board.hasNode ? board.node : scenario.node,
                                                      board.flashFile));
            boardOfAdapter_[i] = boards_.size() - 1;
        }
    }
    link_ = LinkTiming(scenario.link);
    // Everything the log shows from here on happens on the modelled clock.
    if (link_.on()) log_.useClock([this] { return link_.now() / 1000; });
    faults_ = FrameFaults(scenario.faults);
    failures_ = CallFailures(scenario.failures);
}

// The '%' sign is itself escaped, so two different serials cannot give the same path. The serial
// "A/1" ends the path with "A%2F1": '/' is 0x2F, whose high half picks '2' and low half 'F'.
std::string adapterLockPath(const std::string& scenario, const std::string& serial) {
    static const char digits[] = "0123456789ABCDEF";
    std::string path = scenario + ".lock-";
    for (const char c : serial) {
        // isalnum is undefined for negative values, which a plain char above 0x7F can have; the
        // shifts below need the unsigned value too.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.') {
            path += c;
        } else {
            path += '%';
            path += digits[byte >> 4];
            path += digits[byte & 15];
        }
    }
    return path;
}

// Called by the adapter table with one of its own indexes, so the adapter is not checked for null.
// False means that another process holds the adapter; a lock that cannot be made does not prevent
// the opening.
bool Simulation::claim(std::size_t adapter) {
    if (scenarioPath_.empty()) return true;  // the default scenario: one process's own
    const std::string lock = adapterLockPath(scenarioPath_, adapters_.at(adapter)->serial);
    switch (locks_[adapter]->take(lock)) {
    case AdapterLock::Result::Taken:
        return true;
    case AdapterLock::Result::Held:
        log_.write("adapter held by another process " + quoted(lock));
        return false;
    case AdapterLock::Result::Unavailable:
        break;
    }
    // A folder the lock cannot be made in: the adapter is this process's alone.
    log_.write("adapter lock unavailable " + quoted(lock));
    return true;
}

// purge, write and read check the handle through its settings before they come here, so board 0 is
// a fallback and not an answer to a bad handle. The reference stays good while boards_ is left
// alone, since each board has its own allocation.
Simulation::Board& Simulation::boardOf(std::uint32_t handle) {
    std::size_t adapter = 0;
    return adapters_.indexOf(handle, adapter) ? *boards_[boardOfAdapter_[adapter]] : *boards_[0];
}

bool Simulation::injectedFailure(const char* function, FT_STATUS& status) {
    return failures_.hit(function, status);
}

std::uint32_t Simulation::numberOf(FT_HANDLE handle) const {
    // A handle is its number: 1 for the first one given out.
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    // The handle's value is compared and never dereferenced, so any pointer may be passed. With 2
    // as the last handle given out, 2 stays 2, while 3 and NULL become 0. Being in range does not
    // mean still open: callers learn that from the table's lookup.
    return value >= 1 && value <= adapters_.lastHandle() ? static_cast<std::uint32_t>(value) : 0;
}

std::string Simulation::handleName(FT_HANDLE handle) const {
    if (handle == nullptr) return "NULL";
    const std::uint32_t number = numberOf(handle);
    return number != 0 ? "h" + std::to_string(number) : "ptr";
}

FT_STATUS Simulation::countDevices(DWORD* count) {
    if (count == nullptr) return FT_INVALID_PARAMETER;
    *count = static_cast<DWORD>(adapters_.count());
    return FT_OK;
}

FT_STATUS Simulation::listText(DWORD index, DWORD flags, char* buffer, std::string& text) {
    if (buffer == nullptr) return FT_INVALID_PARAMETER;
    const AdapterSettings* adapter = adapters_.at(index);
    if (adapter == nullptr) return FT_DEVICE_NOT_FOUND;
    // The by-index flag is removed first, so what remains must be exactly one of the two text
    // kinds; both together, or neither, is refused.
    const DWORD which = flags & ~static_cast<DWORD>(FT_LIST_BY_INDEX);
    if (which != FT_OPEN_BY_SERIAL_NUMBER && which != FT_OPEN_BY_DESCRIPTION)
        return FT_INVALID_PARAMETER;
    const std::string& source =
        which == FT_OPEN_BY_SERIAL_NUMBER ? adapter->serial : adapter->description;
    // A text of 64 bytes or more fills the whole buffer and has no NUL.
    const std::size_t size = source.size() >= 64 ? 64 : source.size() + 1;
    // A text of 63 characters copies 64 bytes, its NUL included; one of 64 copies 64 bytes without
    // a NUL. The caller must therefore not rely on a terminator, and can use `text` instead.
    std::memcpy(buffer, source.c_str(), size);
    text = source.substr(0, 64);
    return FT_OK;
}

// The reverse of numberOf: the number itself becomes the pointer's value. On failure the caller's
// handle is left as it was.
FT_STATUS Simulation::handOut(FT_STATUS status, std::uint32_t number, FT_HANDLE* handle) const {
    if (status == FT_OK) *handle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(number));
    return status;
}

FT_STATUS Simulation::open(int index, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    // Tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0) return FT_DEVICE_NOT_FOUND;
    std::uint32_t number = 0;
    const FT_STATUS status = adapters_.open(static_cast<std::size_t>(index), number);
    return handOut(status, number, handle);
}

FT_STATUS Simulation::openEx(const char* name, DWORD flags, FT_HANDLE* handle) {
    if (handle == nullptr || name == nullptr) return FT_INVALID_PARAMETER;
    std::uint32_t number = 0;
    // Stands for any flags other than the two exact values, combinations included. Opening by
    // location has its own method, openAt, since its argument is a number and not a text.
    FT_STATUS status = FT_INVALID_PARAMETER;
    if (flags == FT_OPEN_BY_SERIAL_NUMBER) status = adapters_.openBySerial(name, number);
    if (flags == FT_OPEN_BY_DESCRIPTION) status = adapters_.openByDescription(name, number);
    return handOut(status, number, handle);
}

FT_STATUS Simulation::openAt(std::uint32_t location, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    std::uint32_t number = 0;
    const FT_STATUS status = adapters_.openByLocation(location, number);
    return handOut(status, number, handle);
}

FT_STATUS Simulation::close(FT_HANDLE handle) {
    return adapters_.close(numberOf(handle));
}

// With port numbers switched off, even a bad handle or a null `port` gets FT_NOT_SUPPORTED.
// Otherwise the handle is judged before the pointer, and an adapter without a COM port yields -1
// with FT_OK.
FT_STATUS Simulation::comPort(FT_HANDLE handle, LONG* port) {
    // FTDI's libraries for Linux and macOS answer so before looking at anything.
    if (!scenario_.library.comPortNumbers) return FT_NOT_SUPPORTED;
    const AdapterSettings* adapter = adapters_.adapterOf(numberOf(handle));
    if (adapter == nullptr) return FT_INVALID_HANDLE;
    if (port == nullptr) return FT_INVALID_PARAMETER;
    *port = adapter->hasComPort ? adapter->comPort : -1;
    return FT_OK;
}

FT_STATUS Simulation::bitMode(FT_HANDLE handle, UCHAR* mode) {
    const PortSettings* settings = adapters_.settings(numberOf(handle));
    if (settings == nullptr) return FT_INVALID_HANDLE;
    if (mode == nullptr) return FT_INVALID_PARAMETER;
    *mode = settings->bitMode;
    return FT_OK;
}

FT_STATUS Simulation::purge(FT_HANDLE handle, ULONG mask, std::size_t& purged) {
    if (adapters_.settings(numberOf(handle)) == nullptr) return FT_INVALID_HANDLE;
    // Sent bytes reach the node at once, so only the receive side holds
    // any. A reply still on its way is not in the adapter yet: it stays.
    purged = 0;
    ReplyLine& line = boardOf(numberOf(handle)).line;
    // A mask without the receive bit succeeds with `purged` at 0.
    if (mask & FT_PURGE_RX) purged = link_.on() ? line.purge(link_.now()) : line.purge();
    return FT_OK;
}

FT_STATUS Simulation::write(FT_HANDLE handle, const void* buffer, DWORD size, DWORD* sent,
                            std::uint32_t frame) {
    const PortSettings* settings = adapters_.settings(numberOf(handle));
    if (settings == nullptr) return FT_INVALID_HANDLE;
    if (sent == nullptr || (buffer == nullptr && size != 0)) return FT_INVALID_PARAMETER;
    const std::uint8_t* first = static_cast<const std::uint8_t*>(buffer);
    // A null buffer gets this far only with size 0, which makes an empty range. Such a write still
    // goes through the fault rules.
    const Bytes bytes(first, first + size);

    const std::string& serial = adapters_.adapterOf(numberOf(handle))->serial;
    Board& board = boardOf(numberOf(handle));
    // Must come before the plan, which takes board.run: without it the first write would be
    // planned with run 0.
    joinState(board);
    const FaultPlan plan = faults_.plan(frame, bytes, serial, board.run);
    if (plan.matched)
        log_.write("fault frame=" + std::to_string(frame) + " " + plan.effects.describe());
    // A short write reports the planned count with FT_OK, and none of its bytes reach the node,
    // not even those counted as sent. The process has already been counted as a run by then.
    if (plan.effects.shortWrite) {
        *sent = *plan.effects.shortWrite;
        return FT_OK;
    }
    *sent = size;
    // The node may open or close its update while it handles the frames, so the state is saved
    // after delivery.
    deliver(board, bytes, plan, *settings);
    keepState(board);
    return FT_OK;
}

// Does its work once per process and board, as run is at least 1 afterwards. A file holding "run=2
// open=1" makes this process run 3, resumes the update in the node, and is rewritten at once with
// the new count.
void Simulation::joinState(Board& board) {
    if (board.stateFile.empty() || board.run != 0) return;
    // "run=<n> open=<0|1>": a missing or unreadable file is a node never written to.
    unsigned long runs = 0;
    int open = 0;
    if (std::FILE* in = std::fopen(board.stateFile.c_str(), "r")) {
        // Both fields must be read; a file with just the first counts as no state at all.
        if (std::fscanf(in, "run=%lu open=%d", &runs, &open) != 2) runs = 0, open = 0;
        std::fclose(in);
    }
    board.run = static_cast<std::uint32_t>(runs + 1);
    if (open != 0) board.node.resumeUpdate();
    board.savedOpen = !board.node.updateOpen();  // so that keepState writes the new count
    log_.write("node state run=" + std::to_string(board.run) + (open != 0 ? " open " : " closed ") +
               sim::quoted(board.stateFile));
    if (open != 0) log_.write("node address " + hex16(REDIRECT_ADDRESS));
    keepState(board);
}

// Writes when the update's open state differs from what was last saved, so writes that leave it
// unchanged do not touch the file.
void Simulation::keepState(Board& board) {
    if (board.stateFile.empty() || board.node.updateOpen() == board.savedOpen) return;
    const std::string next = board.stateFile + ".next";
    std::FILE* out = std::fopen(next.c_str(), "w");
    // savedOpen is left alone here, so the next call tries to save again.
    if (out == nullptr) return;
    std::fprintf(out, "run=%lu open=%d\n", static_cast<unsigned long>(board.run), board.node.updateOpen() ? 1 : 0);
    // The text is completed in a file of its own and then renamed over the old one, so a reader
    // does not meet a half-written state. Where rename refuses to replace an existing file, as on
    // Windows, the old one is removed first.
    if (std::fclose(out) == 0 && std::rename(next.c_str(), board.stateFile.c_str()) != 0) {
        std::remove(board.stateFile.c_str());
        std::rename(next.c_str(), board.stateFile.c_str());
    }
    board.savedOpen = board.node.updateOpen();
}

void Simulation::deliver(Board& board, const Bytes& bytes, const FaultPlan& plan,
                         const PortSettings& settings) {
    const FaultEffects& effects = plan.effects;
    // These two faults supply the reply themselves. The frames are still split and logged, but the
    // node does not receive them and its state does not change.
    const bool replaced = effects.raw || effects.status;
    const bool logged = log_.enabled();
    // Under the link model: when each frame's last byte reaches the node,
    // and when what it answers becomes readable.
    const double perByte = link_.on() ? byteTime(settings) : 0;
    const double start = link_.on() ? link_.send(bytes.size(), perByte) : 0;
    AdapterTiming adapter;
    adapter.latency = settings.latencyTimer;
    adapter.eventEnabled = settings.eventCharEnabled != 0;
    adapter.eventChar = settings.eventChar;
    // One reply onto the line, as the faults leave it, once the node has
    // had `arrivedBytes` of the write and worked `work` microseconds.
    const auto send = [&](Bytes reply, std::size_t arrivedBytes, double work) {
        // Flips every bit of the last byte, so 0xC5 becomes 0x3A. Replies made by the raw and
        // status faults pass here too and can be damaged in the same way.
        if (effects.crc && !reply.empty()) reply.back() ^= 0xFF;
        const double readable =
            link_.on() ? link_.reply(start + arrivedBytes * perByte, work, reply, perByte, adapter) : 0.0;
        putOnLine(board, reply, effects, readable);
    };

    // Each write stands alone: a frame cut short at its end is dropped, so
    // the next write starts on a frame boundary.
    Bytes rest;
    std::size_t arrived = 0;
    for (const Bytes& frame : splitFrames(bytes, rest)) {
        // Counts the bytes up to the end of this frame, which sets when the node can begin its
        // answer. With frames of 6 and 10 bytes in one write, the first is timed from byte 6 and
        // the second from byte 16.
        arrived += frame.size();
        if (logged) log_.write("frame> " + hexBytes(frame));
        if (replaced) continue;  // the fault answers in the node's place
        const Node::Answer answer = board.node.receive(frame);
        if (logged)
            for (const std::string& event : answer.events) log_.write("node " + event);
        if (answer.committed) logFlash(board.flash);
        // An answer marked as staged costs the node one block time of work; others are timed with
        // no work. A frame without a reply puts nothing on the line.
        if (answer.replied) send(answer.reply, arrived, answer.staged ? link_.blockTime() : 0);
    }
    if (!rest.empty() && logged) log_.write("node ignore incomplete " + hexBytes(rest));

    // A replacing fault gives one reply for the whole write, however many frames it held, timed
    // from the write's last byte.
    if (effects.raw) {
        send(*effects.raw, bytes.size(), 0);
    } else if (effects.status) {
        // Bytes that do not form a request have no type to answer, so 0 is used.
        const std::uint8_t type = kindOf(bytes) == FrameKind::Request ? bytes[4] : 0;
        send(buildReply(addressOf(bytes), type, *effects.status, Bytes()), bytes.size(), 0);
    }
}

void Simulation::putOnLine(Board& board, const Bytes& reply, const FaultEffects& effects, double readable) {
    // The link model has already timed the reply by now, so a dropped reply still went through its
    // reply step; it just never reaches the line.
    if (effects.drop) {
        log_.write("frame< dropped");
        return;
    }
    if (log_.enabled()) log_.write(reply.empty() ? std::string("frame< empty") : "frame< " + hexBytes(reply));
    board.line.put(reply, effects.split, effects.late, readable);
}

// A failure goes to the log and to standard error, but not into the status of the FT_Write call
// that caused it, which stays FT_OK. A board without a flash file logs nothing.
void Simulation::logFlash(const FlashFile& flash) {
    const std::string& path = flash.path();
    if (path.empty()) return;
    if (flash.written()) {
        log_.write("node flash " + std::to_string(flash.size()) + " " + quoted(path));
    } else {
        log_.write("node flash failed " + quoted(path));
        std::fprintf(stderr, "virtual adapter: flash file %s cannot be written\n", quoted(path).c_str());
    }
}

// Returning fewer bytes than wanted, or none, is still FT_OK; the caller has to look at `got`.
FT_STATUS Simulation::read(FT_HANDLE handle, void* buffer, DWORD wanted, DWORD* got, Bytes& taken) {
    const PortSettings* settings = adapters_.settings(numberOf(handle));
    if (settings == nullptr) return FT_INVALID_HANDLE;
    if (got == nullptr || (buffer == nullptr && wanted != 0)) return FT_INVALID_PARAMETER;
    ReplyLine& line = boardOf(numberOf(handle)).line;
    if (link_.on()) {
        // A real read blocks until its bytes are there or its time-out.
        link_.beginRead(line.readyTime(wanted), settings->readTimeout);
        // Taken after beginRead, so that the clock reading includes the modelled wait. A read that
        // asked for 0 bytes is not reported to the model as empty.
        taken = line.take(wanted, link_.now());
        if (taken.empty() && wanted > 0) link_.readEmpty();
    } else {
        taken = line.take(wanted);
    }
    // The test keeps memcpy away from a null buffer, which is allowed when `wanted` is 0.
    if (!taken.empty()) std::memcpy(buffer, taken.data(), taken.size());
    *got = static_cast<DWORD>(taken.size());
    return FT_OK;
}

}  // namespace sim
