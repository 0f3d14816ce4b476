/*
 * Both factories refuse an empty path and set `made` only on success; line() makes the single open
 * attempt, at once or on first use.
 */
#include "handle.h"

#include <utility>

namespace serial {

FT_STATUS Handle::deferred(const std::string& path, std::shared_ptr<Handle>& made) {
    if (path.empty()) return FT_DEVICE_NOT_FOUND;
    const FT_STATUS status = Terminal::checkFree(path);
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

Terminal* Handle::line() {
    // Held through the open itself, so a second caller waits for the outcome instead of seeing
    // `tried_` set and `terminal_` still null.
    const std::lock_guard<std::mutex> guard(opening_);
    if (!tried_) {
        tried_ = true;
        Terminal::open(path_, terminal_);
    }
    return terminal_.get();
}

}  // namespace serial
