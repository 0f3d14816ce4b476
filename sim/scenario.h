// Scenarios: the text files that say what the virtual adapter simulates,
// and the default one used without a file. The language is described in
// sim/README.md.
#ifndef TOLVANE_SIM_SCENARIO_H
#define TOLVANE_SIM_SCENARIO_H

#include <string>
#include <vector>

#include "sim/adapters.h"
#include "sim/call-failures.h"
#include "sim/frame-faults.h"
#include "sim/link-timing.h"
#include "sim/node.h"

namespace sim {

/// What the library as a whole is like, whatever adapter it talks to.
struct LibrarySettings {
    /// False: FT_GetComPortNumber answers FT_NOT_SUPPORTED for every
    /// device and writes nothing, as FTDI's libraries for Linux and macOS do.
    bool comPortNumbers = true;
};

/// A node and flash file of one adapter alone: the `node` and `flash`
/// lines that name it with `adapter=<serial>`.
struct BoardSettings {
    std::string serial;       // the adapter's
    bool hasNode = false;     // a `node` line of its own; else the scenario's node settings
    NodeSettings node;
    std::string flashFile;    // empty: none of its own
};

/// Everything a scenario sets. Empty file names mean "none".
struct Scenario {
    LibrarySettings library;
    std::vector<AdapterSettings> adapters;
    NodeSettings node;
    std::string flashFile;
    std::string logFile;
    std::vector<CallFailure> failures;
    std::vector<FaultRule> faults;
    LinkSettings link;
    /// Adapters with a node of their own, in the order of their first line.
    std::vector<BoardSettings> boards;
};

/// Where a scenario went wrong: its line (1 for the first) and what is
/// wrong there, in a short phrase that begins with the keyword.
struct ScenarioError {
    int line = 0;
    std::string message;
};

/// Reads scenario text. Stops at the first error and returns false with
/// `error` set; `scenario` then holds what the lines before it set.
bool parseScenario(const std::string& text, Scenario& scenario, ScenarioError& error);

/// One adapter, serial VA000001, "Virtual JN5168 node" on COM3, before a
/// JN5168 node with its loader present that answers every address.
Scenario defaultScenario();

}  // namespace sim

#endif  // TOLVANE_SIM_SCENARIO_H
