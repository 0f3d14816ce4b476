#include "sim/adapters.h"

namespace sim {

Adapters::Adapters(std::vector<AdapterSettings> table) : table_(std::move(table)) {}

const AdapterSettings* Adapters::at(std::size_t index) const {
    return index < table_.size() ? &table_[index] : nullptr;
}

FT_STATUS Adapters::open(std::size_t index, std::uint32_t& handle) {
    const AdapterSettings* adapter = at(index);
    if (adapter == nullptr) return FT_DEVICE_NOT_FOUND;
    if (adapter->openStatus != FT_OK) return adapter->openStatus;
    for (const auto& entry : open_)
        if (entry.second.adapter == index) return FT_DEVICE_NOT_OPENED;
    // Asked last because only close() calls release_: a refusal after a granted claim would leave
    // that claim held.
    if (claim_ && !claim_(index)) return FT_DEVICE_NOT_OPENED;
    handle = ++lastHandle_;
    open_[handle] = OpenHandle{index, PortSettings()};
    return FT_OK;
}

FT_STATUS Adapters::openBySerial(const std::string& name, std::uint32_t& handle) {
    // The first match decides, even if it is already open; a later adapter of the same name is not
    // tried.
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i].serial == name) return open(i, handle);
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Adapters::openByDescription(const std::string& name, std::uint32_t& handle) {
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i].description == name) return open(i, handle);
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Adapters::openByLocation(std::uint32_t location, std::uint32_t& handle) {
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (location != 0 && table_[i].location == location) return open(i, handle);
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Adapters::close(std::uint32_t handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) return FT_INVALID_HANDLE;
    // Copied out first, since the erase invalidates `found`.
    const std::size_t index = found->second.adapter;
    open_.erase(found);
    if (release_) release_(index);
    return FT_OK;
}

bool Adapters::indexOf(std::uint32_t handle, std::size_t& index) const {
    const auto found = open_.find(handle);
    if (found == open_.end()) return false;
    index = found->second.adapter;
    return true;
}

PortSettings* Adapters::settings(std::uint32_t handle) {
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : &found->second.settings;
}

const AdapterSettings* Adapters::adapterOf(std::uint32_t handle) const {
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : &table_[found->second.adapter];
}

}  // namespace sim
