/*
 * Makes handles by two routes that meet in line(), where the single attempt to open the device is
 * made. One route only asks Terminal::checkFree and leaves the open for later; the other calls
 * line() before handing the handle out. Both leave their outcome in one locked text that a later
 * open on another thread may replace.
 */
#include "handle.h"

#include <utility>

#include "trace.h"

namespace serial {

namespace {

// The process's last open failure, shared by every thread.
std::mutex failureLock;
std::string failure;

}  // namespace

std::string openFailure() {
    const std::lock_guard<std::mutex> guard(failureLock);
    return failure;
}

void setOpenFailure(const std::string& reason) {
    const std::lock_guard<std::mutex> guard(failureLock);
    failure = reason;
}

FT_STATUS Handle::deferred(const std::string& path, std::shared_ptr<Handle>& made) {
    // Returns before touching the failure text, so the reason FT_Open has just set for an unknown
    // index survives.
    if (path.empty()) return FT_DEVICE_NOT_FOUND;
    std::string reason;
    const FT_STATUS status = Terminal::checkFree(path, reason);
    if (status != FT_OK) trace(path, "refused: " + reason);
    setOpenFailure(status == FT_OK ? std::string() : reason);
    if (status != FT_OK) return status;
    made = std::make_shared<Handle>(path);
    return FT_OK;
}

FT_STATUS Handle::opened(const std::string& path, std::shared_ptr<Handle>& made) {
    if (path.empty()) return FT_DEVICE_NOT_FOUND;
    std::shared_ptr<Handle> handle = std::make_shared<Handle>(path);
    if (handle->line() == nullptr) return FT_DEVICE_NOT_OPENED;
    made = std::move(handle);
    return FT_OK;
}

// The lock is held through the open, so a second thread waits and then gets the first one's
// result.
Terminal* Handle::line() {
    const std::lock_guard<std::mutex> guard(opening_);
    if (!tried_) {
        tried_ = true;
        std::string reason;
        const FT_STATUS status = Terminal::open(path_, terminal_, reason);
        // An empty text means success to openFailure's readers, so a failure must carry some
        // words.
        if (status != FT_OK && reason.empty()) reason = path_ + " did not open";
        if (status != FT_OK) trace(path_, "refused: " + reason);
        setOpenFailure(status == FT_OK ? std::string() : reason);
    }
    return terminal_.get();
}

}  // namespace serial
