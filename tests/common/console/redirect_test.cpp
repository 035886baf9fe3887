// Printing through the redirect buffer.
#include "../../shell/shell_fixture.h"

#include <string>
#include <vector>

namespace {
// Collects what the redirect hands over, one entry per flush, so the first test can check both the
// total length and the number of pieces.
std::vector<std::string> flushed;
void Flush(const char *text) { flushed.push_back(text); }
} // namespace

TEST(Redirect, FlushesWhenTheNextMessageWouldNotFitAndAtStop) {
    VT_StartEngine("+set dedicated 1");
    static char buffer[1024];
    ASSERT_FALSE(Com_RedirectStart(buffer, sizeof(buffer), Flush));
    std::string line(99, 'x');
    line += "\n";
    for (int i = 0; i < 30; i++)
        Com_Print("%s", line.c_str());
    Com_RedirectStop();
    size_t total = 0;
    for (const std::string &s : flushed) {
        EXPECT_LT(s.size(), sizeof(buffer));
        total += s.size();
    }
    EXPECT_EQ(total, 30 * line.size());
    // A line is 100 characters, so ten fill 1000 and an eleventh would pass 1024: two flushes come
    // while printing, the third from the stop.
    EXPECT_EQ(flushed.size(), 3u);
}

TEST(Redirect, RefusesMissingPieces) {
    static char buffer[64];
    EXPECT_TRUE(Com_RedirectStart(buffer, 0, Flush));
    EXPECT_TRUE(Com_RedirectStart(buffer, 64, nullptr));
    EXPECT_TRUE(Com_RedirectStart(nullptr, 64, Flush)); // nothing would be redirected: not a success
}
