/*
 * Numbers the calls of each function and compares the number with the scenario's rules in their
 * given order. The name list here is separate from that counting.
 */
#include "sim/call-failures.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

const char* const exportedFunctions[] = {
    "FT_ListDevices",  "FT_Open",         "FT_OpenEx",      "FT_Close",
    "FT_SetTimeouts",  "FT_Read",         "FT_Write",       "FT_SetBaudRate",
    "FT_SetDivisor",   "FT_SetDataCharacteristics",         "FT_SetFlowControl",
    "FT_SetDtr",       "FT_ClrDtr",       "FT_SetRts",      "FT_ClrRts",
    "FT_SetBitMode",   "FT_GetBitMode",   "FT_GetComPortNumber",
    "FT_Purge",        "FT_SetLatencyTimer", "FT_SetChars",
};

}  // namespace

bool isExportedFunction(const std::string& name) {
    // Each comparison is between a C string and a std::string, so it goes by text, not address.
    return std::find(std::begin(exportedFunctions), std::end(exportedFunctions), name) !=
           std::end(exportedFunctions);
}

CallFailures::CallFailures(std::vector<CallFailure> rules) : rules_(std::move(rules)) {}

bool CallFailures::hit(const std::string& function, FT_STATUS& status) {
    // Counted before the rules are read, so a failed call uses up its number too; the first call
    // is 1.
    const std::uint32_t call = ++calls_[function];
    for (const CallFailure& rule : rules_) {
        if (rule.function == function && (rule.every || rule.occurrence == call)) {
            status = rule.status;
            return true;
        }
    }
    return false;
}

}  // namespace sim
