// What an operator reads on the server's console: colour codes are left out of text that is not
// going to a colour terminal, so the status table's columns line up whatever the players' names hold.
#include <gtest/gtest.h>

#include "server_process.h"
#include "testclient.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> LinesAfter(const std::string &log, size_t from) {
    std::vector<std::string> lines;
    std::istringstream in(log.substr(from));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ServerConsole, TheStatusTableLinesUpWithColouredNames) {
    serverProcess_t sp;
    ASSERT_TRUE(SP_Start(&sp, "127.0.0.1", {})) << SP_Log(&sp);
    const char *names[] = {"^1Red^2Green^7", "plain", "^^caret"};
    std::vector<std::unique_ptr<testClient_t>> players;
    for (const char *name : names) {
        players.push_back(std::make_unique<testClient_t>());
        ASSERT_TRUE(TC_Open(players.back().get(), "127.0.0.1", sp.port));
        ASSERT_TRUE(TC_Join(players.back().get(), std::string("\\name\\") + name)) << players.back()->error;
    }
    size_t mark = SP_Log(&sp).size();
    SP_Type(&sp, "status");
    std::string log;
    for (int i = 0; i < 200; i++) {
        for (auto &p : players)
            TC_Pump(p.get(), 10);
        log = SP_Log(&sp);
        // The table is printed whole by one command and ends with a blank line.
        size_t last = log.find("aret ", mark);
        if (last != std::string::npos && log.find("\n\n", last) != std::string::npos)
            break;
    }
    std::vector<std::string> lines = LinesAfter(log, mark);
    size_t header = 0;
    while (header < lines.size() && lines[header].rfind("cl score ping name", 0) != 0)
        header++;
    ASSERT_LT(header + 2 + 3, lines.size() + 1) << log.substr(mark);
    const size_t address = lines[header].find(" address");
    const size_t rate = lines[header].find(" rate");
    ASSERT_NE(address, std::string::npos);
    for (size_t i = header + 2; i < header + 5 && i < lines.size(); i++) {
        const std::string &row = lines[i];
        EXPECT_EQ(row.find(" 127.0.0.1 "), address) << "\n" << lines[header] << "\n" << row;
        EXPECT_EQ(row.size(), rate + 6) << "\n" << lines[header] << "\n" << row;
    }
    EXPECT_NE(log.find(" RedGreen 127.0.0.1", mark), std::string::npos) << log.substr(mark);
    // "^^" is a caret, not a code; the server's own clean-up leaves "^c" as a code, which is not shown.
    EXPECT_NE(log.find(" ^aret    127.0.0.1", mark), std::string::npos) << log.substr(mark);
    for (auto &p : players)
        TC_Close(p.get());
    SP_Stop(&sp);
}

} // namespace
