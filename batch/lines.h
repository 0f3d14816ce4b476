// Cuts what a tolvane prints into lines as it arrives, in pieces of any
// size: at "\n", and at the "\r" that ends each progress line. Empty
// pieces (the "\n" after a "\r", and Windows' "\r\n") are dropped.
#ifndef TOLVANE_BATCH_LINES_H
#define TOLVANE_BATCH_LINES_H

#include <string>
#include <string_view>

namespace batch {

class LineCutter {
public:
    /// Hands each whole line in `bytes` to `take` as a view that lasts
    /// for the call, without its end; keeps the rest for the next piece.
    template <typename Take>
    void cut(std::string_view bytes, Take&& take) {
        while (!bytes.empty()) {
            // A loop of its own: find_first_of looks each byte up in the set.
            std::size_t end = 0;
            while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
            if (end == bytes.size()) {
                rest_.append(bytes);
                return;
            }
            if (rest_.empty()) {
                if (end > 0) take(bytes.substr(0, end));
            } else {
                rest_.append(bytes.substr(0, end));
                take(std::string_view(rest_));
                rest_.clear();
            }
            bytes.remove_prefix(end + 1);
        }
    }

    /// What came after the last line's end: a last line without one.
    const std::string& rest() const { return rest_; }

private:
    std::string rest_;
};

}  // namespace batch

#endif  // TOLVANE_BATCH_LINES_H
