// Call failures: what the `fail` lines of a scenario do to the exported
// D2XX calls.
#ifndef TOLVANE_SIM_CALL_FAILURES_H
#define TOLVANE_SIM_CALL_FAILURES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "d2xx/types.h"

namespace sim {

/// One `fail` line: the `occurrence`-th call of `function` in the run
/// (every call when `every`) returns `status` and does nothing else.
struct CallFailure {
    int line = 0;  // in the scenario file, for messages
    std::string function;
    FT_STATUS status = FT_OK;
    std::uint32_t occurrence = 1;
    bool every = false;
};

/// True when `name` is one of the D2XX functions the virtual adapter
/// exports, such as "FT_Open".
bool isExportedFunction(const std::string& name);

/// CallFailures counts the calls of each function and says which of them an
/// injected failure hits. It must see every call, once, as it begins.
class CallFailures {
public:
    explicit CallFailures(std::vector<CallFailure> rules);

    /// Counts one call of `function`. True, with `status` set, when a rule
    /// picks this call (the earliest such rule).
    bool hit(const std::string& function, FT_STATUS& status);

private:
    std::vector<CallFailure> rules_;
    std::map<std::string, std::uint32_t> calls_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_CALL_FAILURES_H
