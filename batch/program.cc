/*
 * Tries the places a tolvane can lie in turn and returns at the first hit, with a phrase that says
 * which it was; a program named by the environment is taken without a test that it exists.
 */
#include "batch/program.h"

#include "batch/files.h"

namespace batch {

Located locateTolvane() {
    const std::string named = environment("TOLVANE_PROGRAM");
    if (!named.empty()) return {named, "TOLVANE_PROGRAM"};
    const std::string file = tolvaneFileName();
    const std::string folder = ownFolder();
    if (!folder.empty()) {
        if (isProgramFile(folder + file)) return {folder + file, "beside tolvane-batch"};
        // The build tree: tolvane-batch in batch/, tolvane one folder up.
        const std::string built = folder + ".." + folderSeparator + file;
        if (isProgramFile(built)) return {built, "the build tree's"};
    }
    const std::string path = environment("PATH");
    // With ':' as separator, "a:b" gives at = 0, 2, then 4, which is past the size 3 and ends the
    // loop.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(pathListSeparator, at);
        if (end == std::string::npos) end = path.size();
        std::string entry = path.substr(at, end - at);
        at = end + 1;
        // Skipped, not read as the current folder.
        if (entry.empty()) continue;
        if (entry.back() != folderSeparator && entry.back() != '/') entry += folderSeparator;
        if (isProgramFile(entry + file)) return {entry + file, "from PATH"};
    }
    return {folder + file, "not found: beside tolvane-batch, in the build tree or on PATH"};
}

}  // namespace batch
