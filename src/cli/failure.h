// The reason of a failed exchange with the node, in words, for the line
// that follows the result on standard output.
#ifndef TOLVANE_FAILURE_H
#define TOLVANE_FAILURE_H

#include <string>

#include "protocol/tolvane.h"

/// What the command line of the failed run named, for the command that
/// writes again.
struct WriteAgain {
    const char* port = "";   // -p, empty when not given
    const char* image = "";  // -w
};

/// One line, without the "tolvane: " in front: which request went to
/// which node, what the last attempt found (`timeout` is the read time-out
/// in milliseconds), how many attempts were made, and, for an update left
/// open, what the node does now and the command that writes again. Empty
/// when `failure` holds no exchange's failure.
std::string failureReason(const Tolvane::FAILURE& failure, unsigned int timeout, const WriteAgain& again);

#endif  // TOLVANE_FAILURE_H
