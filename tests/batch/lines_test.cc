// The cutting of tolvane's output into lines, as the pipe hands it over:
// in pieces that end anywhere, with Unix and Windows line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/lines.h"

namespace {

// One run of the cutter: `pieces` go in one after another, `lines` are the lines expected out in
// that order, and `rest` is the text still without a line end after the last piece.
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string rest;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class LineCutterCases : public testing::TestWithParam<Case> {};

TEST_P(LineCutterCases, GivesEachWholeLineOnce) {
    const Case& c = GetParam();
    batch::LineCutter cutter;
    std::vector<std::string> lines;
    // One cutter takes all the pieces, so a line begun in one can end in a later one: "Success\r"
    // followed by "\nError..." must give "Success" once, with no empty line between. Each view is
    // copied into a string before the callback returns.
    for (const std::string& piece : c.pieces)
        cutter.cut(piece, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(cutter.rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LineCutterCases,
    testing::Values(
        Case{"progress_split_inside_a_line", {"Progress:      0/9\rProg", "ress:  ", "    9/9\r\nSuccess\n"},
             {"Progress:      0/9", "Progress:      9/9", "Success"}, ""},
        Case{"windows_ends_split_between_cr_and_lf", {"Success\r", "\nError: [0xF8] unknown error\r", "\n"},
             {"Success", "Error: [0xF8] unknown error"}, ""},
        Case{"last_line_without_its_end", {"Device-0: -- Open failure --\n", "FTD2XX Library ", "Not Found."},
             {"Device-0: -- Open failure --"}, "FTD2XX Library Not Found."},
        Case{"nothing_but_line_ends", {"", "\n\r\n", "\r"}, {}, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
