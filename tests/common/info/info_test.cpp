// Info strings: reading, setting with its refusals, erasing, walking and the index.
#include "common/common.h"
#include "../../vt_engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vt_test::PrintCapture;

// An unknown key, a dangling key and an empty key give the empty string, not null. Matching
// ignores case and needs the full key: "namex" is passed over for "name", and "nam" does not find
// "name".
TEST(InfoRead, ValueForKey) {
    struct {
        const char *info, *key, *want;
    } cases[] = {
        {"\\name\\player\\rate\\25000", "rate", "25000"},
        {"name\\player\\rate\\25000", "name", "player"}, // no leading backslash
        {"\\Name\\player", "NAME", "player"},
        {"\\namex\\a\\name\\b", "name", "b"},            // a longer key is not confused
        {"\\name\\a", "nam", ""},                        // nor a prefix
        {"\\a\\1\\b", "b", ""},                          // a dangling key has no value
        {"\\a\\\\b\\2", "a", ""},
        {"\\a\\\\b\\2", "b", "2"},
        {"", "a", ""},
        {"\\a\\1", "", ""},
    };
    for (auto &c : cases)
        EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.want) << c.info << " / " << c.key;
    // Null info or a null key behaves like a key that was not found.
    EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
}

// Reference: the plain pair walk the fast reader must agree with.
std::string WalkValue(const std::string &info, const std::string &key) {
    // p becomes 1 when the string opens with a backslash and 0 when it does not, so in both forms
    // it lands on the first key character.
    size_t p = !info.empty() && info[0] == '\\';
    for (;;) {
        // ks is the backslash that ends the key. Without one the key dangles and has no value, so
        // the walk ends with "".
        size_t ks = info.find('\\', p);
        if (ks == std::string::npos)
            return "";
        std::string k = info.substr(p, ks - p);
        size_t ve = info.find('\\', ks + 1);
        // The last value has no closing backslash, and substr with npos takes the rest of the
        // string. For "\name\a", p is 1, ks is 5 and the value starts at 6.
        std::string v = info.substr(ks + 1, ve == std::string::npos ? std::string::npos : ve - ks - 1);
        if (V_strcmpi(k.c_str(), key.c_str()) == 0)
            return v;
        // This test must come before the step below: npos + 1 wraps to 0, which would restart the
        // walk at the front and could loop forever.
        if (ve == std::string::npos)
            return "";
        p = ve + 1;
    }
}

TEST(InfoRead, AgreesWithAPairWalkAcrossBlockEdges) {
    // Values that look like the key must never be taken for it, wherever the
    // 16-byte blocks of the scan happen to cut the text.
    const char *tails[] = {"\\a\\name\\name\\x", "\\name\\\\name\\y", "\\n\\nAME\\NAME\\z\\name\\w",
                           "\\x\\nam\\name", "\\\\\\name\\q", "\\k\\v\\namex\\1\\name\\2"};
    for (const char *tail : tails)
        for (int pad = 0; pad < 40; pad++) {
            // Five characters precede the padding, so the tail starts at offsets 5 to 44 and meets
            // every position within a 16-byte block. Padding with 'n', the key's first letter,
            // adds false starts for a match.
            std::string info = "\\pad\\" + std::string(pad, 'n') + tail;
            // Comparing a const char pointer with a std::string compares the text, not the
            // addresses.
            EXPECT_EQ(Info_ValueForKey(info.c_str(), "name"), WalkValue(info, "name")) << info;
            // Dropping one character also shifts the text by one position against the blocks.
            std::string bare = info.substr(1); // no leading backslash
            EXPECT_EQ(Info_ValueForKey(bare.c_str(), "NAME"), WalkValue(bare, "name")) << bare;
        }
}

// Results live in two buffers used in turn, so a returned pointer stays good for one more lookup
// and is overwritten by the second one after it.
TEST(InfoRead, TwoResultsLiveAtOnce) {
    const char *info = "\\a\\1\\b\\2\\c\\3";
    const char *a = Info_ValueForKey(info, "a");
    const char *b = Info_ValueForKey(info, "b");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    const char *c = Info_ValueForKey(info, "c");
    // This compares addresses: the third call hands back the first call's buffer, which is why a
    // now reads "3".
    EXPECT_EQ(a, c);
    EXPECT_STREQ(a, "3");
}

// The limit applies to the value, not to the whole string: a value of BIG_INFO_STRING characters
// leaves no room for the terminator, and one less fits although the whole string is still longer
// than the limit.
TEST(InfoRead, OversizeValueIsADrop) {
    std::string info = "\\k\\" + std::string(BIG_INFO_STRING, 'v');
    try {
        Info_ValueForKey(info.c_str(), "k");
        // Reached only if the lookup returned normally instead of throwing.
        FAIL() << "no error";
    } catch (const comAbort_t &e) {
        EXPECT_EQ(e.code, ERROR_DROP);
        EXPECT_STREQ(Com_LastErrorText(), "Info_ValueForKey: oversize infostring");
    }
    info.pop_back(); // 8191 characters still fit
    Com_ResetErrorState();
    EXPECT_EQ(strlen(Info_ValueForKey(info.c_str(), "k")), (size_t)BIG_INFO_STRING - 1);
}

// Setting first removes the existing copies of the key, whatever their case, then appends the new
// pair with the caller's spelling. That is why a changed key moves to the end, and why an empty or
// null value amounts to a removal.
TEST(InfoSet, SetsMovesAndRemoves) {
    struct {
        const char *start, *key, *value;
        bool ok;
        const char *want;
    } cases[] = {
        {"", "name", "player", true, "\\name\\player"},
        {"\\name\\a\\rate\\1", "name", "b", true, "\\rate\\1\\name\\b"}, // moves to the end
        {"\\NAME\\a\\rate\\1", "name", "b", true, "\\rate\\1\\name\\b"},
        {"\\name\\a\\rate\\1", "name", "", true, "\\rate\\1"},          // "" removes
        {"\\x\\1\\y\\2\\x\\3", "x", "9", true, "\\y\\2\\x\\9"},       // both copies go
        {"\\a\\1\\dangling", "b", "2", true, "\\a\\1\\b\\2"},         // a fragment is dropped too
        {"\\a\\1", "a", nullptr, true, ""},
    };
    for (auto &c : cases) {
        char info[MAX_INFO_STRING];
        strcpy(info, c.start);
        EXPECT_EQ(Info_SetValueForKey(info, sizeof(info), c.key, c.value), c.ok) << c.start;
        EXPECT_STREQ(info, c.want) << c.start;
    }
}

// Key and value are checked before anything is erased, so the old rate survives a refusal. A null
// key is reported like an empty one.
TEST(InfoSet, RefusalsLeaveTheStringAlone) {
    struct {
        const char *key, *value, *message;
    } cases[] = {
        {"rate", "1;quit", "^3Invalid value name: '1;quit'\n"},
        {"rate", "a\"b", "^3Invalid value name: 'a\"b'\n"},
        {"rate", "a\\b", "^3Invalid value name: 'a\\b'\n"},
        {"ra;te", "1", "^3Invalid key name: 'ra;te'\n"},
        {"ra\\te", "1", "^3Invalid key name: 'ra\\te'\n"},
        {"", "1", "^3Invalid key name: ''\n"},
        {nullptr, "1", "^3Invalid key name: ''\n"},
    };
    for (auto &c : cases) {
        char info[64] = "\\rate\\25000";
        PrintCapture cap;
        EXPECT_FALSE(Info_SetValueForKey(info, sizeof(info), c.key, c.value));
        EXPECT_EQ(cap.Take(), c.message);
        EXPECT_STREQ(info, "\\rate\\25000");
    }
}

// The old pair is erased before the length is checked, so this refusal, unlike one for bad
// characters, loses the old value. Here 4 characters remain and the new pair needs 6 + 16, giving
// 26 where 23 fit.
TEST(InfoSet, TooLongLeavesTheKeyRemoved) {
    char info[24] = "\\a\\1\\name\\old";
    PrintCapture cap;
    EXPECT_FALSE(Info_SetValueForKey(info, sizeof(info), "name", "muchtoolongvalue"));
    EXPECT_EQ(cap.Take(), "^3Info string length exceeded for key 'name'\n");
    EXPECT_STREQ(info, "\\a\\1");
    // Exactly size - 1 characters fits.
    char fit[12] = "";
    // "\key\" takes 5 characters and the value 6, so 11 characters and the terminator fill the 12
    // bytes. One more digit leaves no room for the terminator.
    EXPECT_TRUE(Info_SetValueForKey(fit, sizeof(fit), "key", "123456"));
    EXPECT_STREQ(fit, "\\key\\123456");
    EXPECT_FALSE(Info_SetValueForKey(fit, sizeof(fit), "key", "1234567"));
}

// The size bounds the search for the terminator. With none inside it the call must refuse and
// write nothing.
TEST(InfoSet, OversizeStringIsRefused) {
    char info[8] = {'\\', 'a', '\\', 'b', 'c', 'd', 'e', 'f'}; // no terminator inside the size
    PrintCapture cap;
    EXPECT_FALSE(Info_SetValueForKey(info, sizeof(info), "a", "1"));
    EXPECT_EQ(cap.Take(), "^3Info_SetValueForKey(a): oversize infostring\n");
    // memcmp is used because the array has no terminator for a string comparison to stop at.
    EXPECT_EQ(memcmp(info, "\\a\\bcdef", 8), 0);
}

TEST(InfoSet, BigStringsUseTheGivenSize) {
    static char big[BIG_INFO_STRING];
    big[0] = 0;
    std::string value(3000, 'v');
    EXPECT_TRUE(Info_SetValueForKey(big, sizeof(big), "k1", value.c_str()));
    EXPECT_TRUE(Info_SetValueForKey(big, sizeof(big), "k2", value.c_str()));
    // Each pair is "\k1\" or "\k2\", 4 characters, plus 3000 for the value: 6008 in total.
    EXPECT_EQ(strlen(big), 2 * (4u + 3000u));
    EXPECT_EQ(Info_ValueForKey(big, "k2"), value);
    // The short form is bounded by MAX_INFO_STRING.
    char small[MAX_INFO_STRING] = "";
    EXPECT_FALSE(Info_SetValueForKey(small, "k", value.c_str()));
    EXPECT_STREQ(small, "");
}

// The count covers the separators: "\a\1" is 4 bytes, two copies in either case are 8, and a first
// pair without its leading backslash is 3. A dangling fragment goes even when the key does not
// match, so "\tail" counts 5.
TEST(InfoErase, CountsTheRemovedBytes) {
    struct {
        const char *start, *key;
        int removed;
        const char *want;
    } cases[] = {
        {"\\a\\1\\b\\2", "a", 4, "\\b\\2"},
        {"\\a\\1\\b\\2\\A\\3", "a", 8, "\\b\\2"},
        {"a\\1\\b\\2", "a", 3, "\\b\\2"},
        {"\\a\\1\\\\2", "", 3, "\\a\\1"}, // an empty key matches empty keys
        {"\\a\\1\\tail", "zz", 5, "\\a\\1"},
        {"\\a\\1", "b", 0, "\\a\\1"},
        {"", "a", 0, ""},
    };
    for (auto &c : cases) {
        char info[64];
        strcpy(info, c.start);
        EXPECT_EQ(Info_EraseKey(info, c.key), c.removed) << c.start;
        EXPECT_STREQ(info, c.want) << c.start;
    }
}

// Five-byte buffers keep four characters, so "player" reads as "play". The cursor still passes the
// whole text, and the next read starts at the following key rather than inside the cut one.
TEST(InfoWalk, ReadPairWalksEveryPairAndCuts) {
    const char *s = "\\name\\player\\k\\\\longkey\\v";
    char key[5], value[5];
    std::string seen;
    while (Info_ReadPair(&s, key, sizeof(key), value, sizeof(value)))
        seen += std::string(key) + "=" + value + ";";
    EXPECT_EQ(seen, "name=play;k=;long=v;");
    const char *d = "\\dangling";
    // A dangling key still counts as a pair, with an empty value. The cursor then rests on the
    // terminator, and only the next call returns false and ends a loop.
    EXPECT_TRUE(Info_ReadPair(&d, key, sizeof(key), value, sizeof(value)));
    EXPECT_STREQ(key, "dang");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(*d, 0);
    EXPECT_FALSE(Info_ReadPair(&d, key, sizeof(key), value, sizeof(value)));
}

TEST(InfoIndex, LooksUpIndexedPairs) {
    // After "bob" comes a pair with an empty key and an empty value, then "empty" with no text and
    // a dangling "last". The walk must stay in step through the doubled backslashes to find the
    // later keys.
    Info_BuildIndex("\\ip\\1.2.3.4\\Name\\bob\\\\\\empty\\\\last");
    EXPECT_STREQ(Info_IndexedValue("ip"), "1.2.3.4");
    EXPECT_STREQ(Info_IndexedValue("name"), "bob");
    EXPECT_STREQ(Info_IndexedValue("empty"), "");
    EXPECT_STREQ(Info_IndexedValue("last"), "");
    EXPECT_STREQ(Info_IndexedValue("none"), "");
    // Building again replaces the former index, so "ip" is no longer found.
    Info_BuildIndex("");
    EXPECT_STREQ(Info_IndexedValue("ip"), "");
    std::string many;
    for (int i = 0; i < 400; i++)
        many += "\\k\\";
    // "z" follows 400 pairs and falls past the end of the index, so it reads as missing.
    many += "\\z\\1";
    Info_BuildIndex(many.c_str()); // longer than the index: cut, never overrun
    EXPECT_STREQ(Info_IndexedValue("z"), "");
    EXPECT_STREQ(Info_IndexedValue("k"), "");
}

// Info_ValidateText lets a backslash through, which a whole info string needs.
// Info_ValidateInfoText refuses it, since inside a single key or value it would start a new field,
// and also refuses null.
TEST(InfoValidate, ForbiddenCharacters) {
    EXPECT_TRUE(Info_ValidateText("plain text\\ok"));
    EXPECT_FALSE(Info_ValidateText("a;b"));
    EXPECT_FALSE(Info_ValidateText("a\"b"));
    EXPECT_TRUE(Info_ValidateInfoText("plain"));
    EXPECT_FALSE(Info_ValidateInfoText("a\\b"));
    EXPECT_FALSE(Info_ValidateInfoText(nullptr));
}

} // namespace
