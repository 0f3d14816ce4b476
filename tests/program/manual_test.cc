// The man page and the README describe the program that is built: the same
// options with the same argument words as its -h, and the same exit
// statuses as it returns.
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

#ifndef TOLVANE_SOURCE_DIR
#error "TOLVANE_SOURCE_DIR must name the source tree"
#endif

namespace {

std::string readSource(const std::string& name) {
    std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every match of `pattern` in `text`, line by line: its groups joined by a blank.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> out;
    const std::regex line(pattern);
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        if (!each.empty() && each.back() == '\r') each.pop_back();
        std::smatch found;
        if (!std::regex_match(each, found, line)) continue;
        std::string joined = found[1];
        for (std::size_t i = 2; i < found.size(); ++i) joined += " " + found[i].str();
        out.insert(joined);
    }
    return out;
}

// The man page's section from its heading to the next one.
std::string section(const std::string& page, const std::string& heading) {
    const std::size_t start = page.find("\n# " + heading + "\n");
    if (start == std::string::npos) return "";
    const std::size_t end = page.find("\n# ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class Manual : public ProgramTest {};

}  // namespace

TEST_F(Manual, OptionsAreTheOnesTheProgramLists) {
    const Outcome help = runDefault({"-h"});
    // "    -p portname ... FTD2XX Serial Number for Open": "-p portname".
    const std::set<std::string> listed = matches(help.output, R"( {4}(-[a-z]) (\S*) *\.\.\. .*)");
    ASSERT_EQ(listed.size(), 6u) << help.output;

    // "*-p* _portname_" opens an option's entry in the man page.
    const std::string page = readSource("doc/tolvane.1.scd");
    EXPECT_EQ(matches(section(page, "OPTIONS"), R"(\*(-[a-z])\*(?: _([a-z]+)_)?)"), listed);

    // The README's Options block shows the program's own lines.
    const std::string readme = readSource("README.md");
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("    -", 0) != 0) continue;
        EXPECT_NE(readme.find(line + "\n"), std::string::npos) << line;
    }
}

TEST_F(Manual, ExitStatusesAreTheOnesTheProgramReturns) {
    const std::string page = readSource("doc/tolvane.1.scd");
    EXPECT_EQ(matches(section(page, "EXIT STATUS"), R"(\*([0-9]+)\*)"), (std::set<std::string>{"0", "1", "2"}));

    EXPECT_EQ(runDefault({"-h"}).exitCode, 0);
    EXPECT_EQ(run("", {"-d"}, Library::None).exitCode, 1);
    EXPECT_EQ(runDefault({"-x"}).exitCode, 2);
}
