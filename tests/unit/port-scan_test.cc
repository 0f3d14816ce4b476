// Which failed device a note on a hindered adapter is put to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/port-scan.h"

TEST(PortScanNotes, NoteIsPutToADeviceOnlyWhenOnlyOneCanBeMeant) {
    const struct Case {
        const char* title;
        std::vector<int> failed;
        std::vector<std::string> adapters;
        std::vector<std::string> notes;
    } cases[] = {
        {"one failed device, one hindered adapter", {2}, {"the adapter on USB port 1-1 (serial A) is held"},
         {"Device-2 did not open: the adapter on USB port 1-1 (serial A) is held"}},
        {"two failed devices, one hindered adapter", {0, 1}, {"the adapter on USB port 1-1 (serial A) is held"},
         {"the adapter on USB port 1-1 (serial A) is held"}},
        {"one failed device, two hindered adapters", {1}, {"on 1-1", "on 1-2"}, {"on 1-1", "on 1-2"}},
        {"no hindered adapter", {0}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(openFailureNotes(c.failed, c.adapters), c.notes);
    }
}
