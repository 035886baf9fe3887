// Country database: loading and refusing "ip4db.dat", lookups, the country table, the listing.
#include "svc_fixture.h"

using namespace svctest;

namespace {

// Builds small country databases byte by byte, writes them as "ip4db.dat" into the test's home
// folder and checks what the server makes of them. MakeDb turns ranges into file bytes, Load
// writes those bytes, runs the loader and returns what it printed, and the tests then query the
// loaded table by address or by sender. The loaded table and its "tried" flag belong to the
// server, not to the test object, so they last between loads until SV_FreeIP4DB resets them.
struct range_t {
    uint32_t first, last;
    const char *code;
};

// The file holds the address pairs of the whole table first and the two-letter codes after them,
// not record by record. {1, 2, "DE"} becomes 00 00 00 01 00 00 00 02 followed by "DE", 10 bytes in
// all.
std::string MakeDb(std::initializer_list<range_t> ranges) {
    std::string ranges8, codes;
    for (const range_t &r : ranges) {
        // Shifting from 24 down to 0 writes the high byte first whatever the byte order of the
        // machine.
        for (uint32_t v : {r.first, r.last})
            for (int s = 24; s >= 0; s -= 8)
                ranges8.push_back((char)(v >> s));
        // Copies exactly two bytes, so a code must have at least two; control bytes pass through
        // unchanged.
        codes += std::string(r.code, 2);
    }
    return ranges8 + codes;
}

// The cast keeps a first octet of 128 or more from being shifted into the sign bit of an int.
// A(203, 0, 113, 0) gives 0xCB007100.
constexpr uint32_t A(int a, int b, int c, int d) { return (uint32_t)a << 24 | b << 16 | c << 8 | d; }

class IpdbTest : public ServicesTest {
  protected:
    std::string DbPath() { return home + "/ip4db.dat"; }
    // Replaces the file but does not free a table loaded earlier; a test that loads repeatedly
    // calls SV_FreeIP4DB itself.
    std::string Load(const std::string &data) {
        WriteFile(DbPath(), data);
        StartCapture();
        SV_LoadIP4DB();
        return StopCapture();
    }
};

TEST_F(IpdbTest, OneRecordLoadsAndNamesTheCountry) {
    const std::string out = Load(MakeDb({{A(203, 0, 113, 0), A(203, 0, 113, 255), "DE"}}));
    ASSERT_EQ(MakeDb({{1, 2, "DE"}}).size(), 10u);
    EXPECT_NE(out.find("ip4db: 1 entries loaded"), std::string::npos) << out;
    EXPECT_TRUE(SV_IP4DBTried());
    EXPECT_STREQ(SV_LookupIP4(A(203, 0, 113, 9)), "DE");

    // Two letters and the terminating zero.
    char code[3];
    const char *name = nullptr;
    netAddress_t from = Ip4(203, 0, 113, 9);
    SV_ClientCountry(&from, code, &name);
    EXPECT_STREQ(code, "DE");
    EXPECT_STREQ(name, "Germany");
}

TEST_F(IpdbTest, LookupFindsEachRangeAndNothingBetweenOrBeyond) {
    Load(MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 255), "AU"},
                 {A(2, 0, 0, 0), A(2, 255, 255, 255), "FR"},
                 {A(100, 0, 0, 0), A(100, 0, 0, 0), "US"},
                 {A(200, 0, 0, 0), A(210, 0, 0, 0), "JP"}}));
    ASSERT_EQ(SV_IP4DBCount(), 4);
    // Covers both ends of a range, which are inclusive, the gaps between ranges, a range of a
    // single address, and addresses below the first and above the last range.
    struct {
        uint32_t address;
        const char *code;
    } cases[] = {
        {A(0, 255, 255, 255), ""}, {A(1, 0, 0, 0), "AU"},   {A(1, 0, 0, 255), "AU"},     {A(1, 0, 1, 0), ""},
        {A(2, 128, 0, 1), "FR"},   {A(100, 0, 0, 0), "US"}, {A(100, 0, 0, 1), ""},       {A(205, 1, 2, 3), "JP"},
        {A(210, 0, 0, 0), "JP"},   {A(210, 0, 0, 1), ""},   {0xFFFFFFFFu, ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(SV_LookupIP4(c.address), c.code) << std::hex << c.address;
}

TEST_F(IpdbTest, WrongSizeIsRefusedAndTriedAgainLater) {
    Cvar_Assign("developer", "1");
    // Records take 10 bytes, so 25 bytes cannot be a whole number of them.
    const std::string out = Load(std::string(25, 'A'));
    EXPECT_NE(out.find("invalid file size 25"), std::string::npos) << out; // developer print
    // Staying untried is what lets SV_ClientCountry load the corrected file below without a call
    // to SV_FreeIP4DB.
    EXPECT_FALSE(SV_IP4DBTried());
    EXPECT_EQ(SV_IP4DBCount(), 0);

    // The next connect that needs it reads the file again.
    WriteFile(DbPath(), MakeDb({{A(203, 0, 113, 0), A(203, 0, 113, 255), "GB"}}));
    char code[3];
    const char *name = nullptr;
    netAddress_t from = Ip4(203, 0, 113, 1);
    SV_ClientCountry(&from, code, &name);
    EXPECT_STREQ(code, "GB");
    EXPECT_STREQ(name, "United Kingdom");
}

TEST_F(IpdbTest, MissingFileLeavesItUntried) {
    // An empty file counts as untried too, just like the missing one after the unlink.
    Load("");
    EXPECT_FALSE(SV_IP4DBTried());
    unlink(DbPath().c_str());
    SV_LoadIP4DB();
    EXPECT_FALSE(SV_IP4DBTried());
}

TEST_F(IpdbTest, BadRecordsInvalidateTheWholeTable) {
    struct {
        const char *what;
        std::string data;
        const char *message;
    } cases[] = {
        {"touching", MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 9), "DE"}, {A(1, 0, 0, 9), A(1, 0, 0, 20), "FR"}}),
         "invalid ip4db entry #1: range=[01000009..01000014], tld=FR"},
        {"overlapping", MakeDb({{A(5, 0, 0, 0), A(6, 0, 0, 0), "DE"}, {A(5, 5, 0, 0), A(7, 0, 0, 0), "FR"}}),
         "invalid ip4db entry #1"},
        {"reversed", MakeDb({{A(9, 0, 0, 0), A(8, 0, 0, 0), "DE"}}), "invalid ip4db entry #0"},
        {"lower case", MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 1), "de"}}), "tld=de"},
        {"digits", MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 1), "D1"}}), "tld=D1"},
        {"after a range ending at zero", MakeDb({{0, 0, "AU"}, {0, 5, "FR"}}), "invalid ip4db entry #1"},
        {"control bytes", MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 1), "\x01\x7f"}}), "tld=??"},
    };
    for (const auto &c : cases) {
        // Clears the table and the tried flag of the previous case, so the checks below see this
        // load alone.
        SV_FreeIP4DB();
        const std::string out = Load(c.data);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        EXPECT_TRUE(SV_IP4DBTried()) << c.what;
        EXPECT_EQ(SV_IP4DBCount(), 0) << c.what;
        EXPECT_STREQ(SV_LookupIP4(A(1, 0, 0, 1)), "") << c.what;
    }
}

// Unlike a wrong size, a bad record marks the file as tried. The good file written afterwards is
// therefore ignored until SV_FreeIP4DB clears the flag.
TEST_F(IpdbTest, BadTableIsNotReadAgainUntilFreed) {
    Load(MakeDb({{A(9, 0, 0, 0), A(8, 0, 0, 0), "DE"}}));
    ASSERT_TRUE(SV_IP4DBTried());
    WriteFile(DbPath(), MakeDb({{A(203, 0, 113, 0), A(203, 0, 113, 255), "DE"}}));
    char code[3];
    const char *name = nullptr;
    netAddress_t from = Ip4(203, 0, 113, 1);
    SV_ClientCountry(&from, code, &name);
    EXPECT_STREQ(code, "");
    EXPECT_STREQ(name, "Unknown Location");
    SV_FreeIP4DB();
    EXPECT_FALSE(SV_IP4DBTried());
    SV_ClientCountry(&from, code, &name);
    EXPECT_STREQ(code, "DE");
}

TEST_F(IpdbTest, OversizedFileIsRefusedWithoutAFatalError) {
    std::string big = MakeDb({{A(1, 0, 0, 0), A(1, 0, 0, 1), "DE"}});
    // The smallest multiple of 10 above the limit: a limit of 25 would give 30. The size passes
    // the whole-record rule, so the limit itself has to refuse it.
    big.resize((IP4DB_MAX_BYTES / 10 + 1) * 10, 'A');
    const std::string out = Load(big);
    EXPECT_NE(out.find("too large"), std::string::npos) << out.substr(0, 200);
    EXPECT_EQ(SV_IP4DBCount(), 0);
}

TEST_F(IpdbTest, LocalAndOtherSendersGetTheirLabels) {
    char code[3];
    const char *name = nullptr;
    netAddress_t loop{};
    loop.type = ADDR_LOOPBACK;
    SV_ClientCountry(&loop, code, &name);
    EXPECT_STREQ(code, "**");
    EXPECT_STREQ(name, "LAN");
    // An IPv6 sender has no entry in an IPv4 table and gets an empty code with the unknown label.
    netAddress_t six{};
    six.type = ADDR_IP6;
    six.ip[0] = 0x20;
    six.ip[1] = 0x01;
    six.ip[2] = 0x0d;
    six.ip[3] = 0xb8;
    SV_ClientCountry(&six, code, &name);
    EXPECT_STREQ(code, "");
    EXPECT_STREQ(name, "Unknown Location");
}

TEST(CountryTable, NamesTheCodes) {
    struct {
        const char *code, *name;
    } cases[] = {{"**", "LAN"},           {"AP", "Non-spec Asia Pas Location"}, {"EU", "Europe"},
                 {"XK", "Kosovo"},        {"DE", "Germany"},                    {"GB", "United Kingdom"},
                 {"US", "United States"}, {"AD", "Andorra"},                    {"ZW", "Zimbabwe"},
                 {"QQ", "Unknown Location"}, {"", "Unknown Location"},          {"de", "Unknown Location"}};
    // The lower-case "de" is unknown because codes are matched by exact case.
    for (const auto &c : cases)
        EXPECT_STREQ(SV_CountryName(c.code), c.name) << c.code;
    EXPECT_STREQ(SV_CountryName(nullptr), "Unknown Location");
}

TEST_F(IpdbTest, LocationsListsEveryTakenSlot) {
    // The colour codes take no room in the name column: "Red" and "Baron" fill its 8 places, while
    // "x" below is padded with 7 blanks.
    clientSlot_t *a = FakeClient(0, "\\name\\^1Red^7Baron");
    V_strncpyz(a->country, "DE", sizeof(a->country));
    a->countryName = "Germany";
    clientSlot_t *b = FakeClient(2, "\\name\\x");
    // A null country name is listed as "Unknown Location", and the empty code still takes its two
    // columns.
    b->countryName = nullptr;
    StartCapture();
    SV_ListLocations_f(nullptr);
    const std::string out = StopCapture();
    EXPECT_NE(out.find("ID Name     CC Country\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-- -------- -- ----------------\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 ^1Red^7Baron^7 DE Germany\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 2 x       ^7    Unknown Location\n"), std::string::npos) << out;
    // Slot 1 was left zeroed, so it must not get a line.
    EXPECT_EQ(out.find(" 1 "), std::string::npos) << out;
}

} // namespace
