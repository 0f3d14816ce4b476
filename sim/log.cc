#include "sim/log.h"

namespace sim {

Log::Log() : start_(std::chrono::steady_clock::now()) {}

Log::~Log() {
    if (file_ != nullptr) std::fclose(file_);
}

bool Log::open(const std::string& path) {
    if (file_ != nullptr) std::fclose(file_);
    // Binary mode: lines end in a bare line feed on every system.
    file_ = std::fopen(path.c_str(), "ab");
    return file_ != nullptr;
}

void Log::write(const std::string& event) {
    if (file_ == nullptr) return;
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start_;
    std::fprintf(file_, "%.3f %s\n", clock_ ? clock_() : elapsed.count(), event.c_str());
    std::fflush(file_);
}

}  // namespace sim
