// TOLVANE_TRACE=1: the library says on standard error each step it takes
// on a port, for bug reports: which checks it ran and what each found,
// what it set and what it read back. One line a step, "tolvane-serial:
// <port>: <step>". Off otherwise, and then it costs a look at a flag.
#ifndef TOLVANE_SERIAL_TRACE_H
#define TOLVANE_SERIAL_TRACE_H

#include <string>

namespace serial {

/// Whether TOLVANE_TRACE is 1 (read once, at the first call).
bool tracing();

/// Writes the step's line when tracing.
void trace(const std::string& port, const std::string& step);

}  // namespace serial

#endif  // TOLVANE_SERIAL_TRACE_H
