// Map-name completion for the map commands.
#include "sv_fixture.h"

#include "common/com_field.h"

#include <cstring>

namespace {
class MapCompletion : public svtest::ServerTest {};

editField_t Complete(const char *text) {
    editField_t f = {};
    V_strncpyz(f.buffer, text, sizeof(f.buffer));
    f.cursor = (int)strlen(f.buffer);
    Field_CompleteLine(&f);
    return f;
}
} // namespace

TEST_F(MapCompletion, MapNamesCompleteWithoutTheirExtension) {
    // A pure server offers only what packages hold; the test maps are plain files.
    Cvar_Assign("sv_pure", "1");
    EXPECT_STREQ(Complete("map svt").buffer, "\\map svt");
    Cvar_Assign("sv_pure", "0");
    StartCapture();
    editField_t f = Complete("map svt");
    std::string out = StopCapture();
    EXPECT_STREQ(f.buffer, "\\map svtest"); // svtest and svtest2 share it
    EXPECT_NE(out.find("    svtest2\n"), std::string::npos) << out;
    f = Complete("devmap svv");
    EXPECT_STREQ(f.buffer, "\\devmap svvis ");
    f = Complete("map svtest svt"); // only the map name completes
    EXPECT_STREQ(f.buffer, "\\map svtest svt");
}
