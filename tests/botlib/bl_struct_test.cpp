// The structure reader filling described records from script blocks.
#include "bl_fixture.h"

#include <cstddef>

using namespace bltest;

namespace {
struct inner_t {
    int32_t n;
};
// Has one member for each kind of field the reader is tested with. The tables below find them
// through offsetof, so members may be reordered, but a change of type must be matched by the field
// flags.
struct record_t {
    float mins[3];
    int32_t count;
    uint8_t letter;
    int32_t bounded;
    float scale;
    char name[STRING_FIELD_SIZE];
    inner_t inner;
    uint8_t small;
};
// A row with a null name ends the table; the layout carries no count, so the row must stay last.
constexpr fieldLayout_t innerFields[] = {{"n", offsetof(inner_t, n), FIELD_INT, 0, 0, 0, nullptr},
                                         {nullptr, 0, 0, 0, 0, 0, nullptr}};
constexpr structLayout_t innerLayout = {sizeof(inner_t), innerFields};
// "bounded" has the limit 10.7 on an integer field to show that it is cut to 10. "nosub" is
// deliberately left without a sub layout to provoke the BUG report; it shares the offset of
// "inner". "letter" and "small" are both one byte and differ in the unsigned flag alone.
constexpr fieldLayout_t recordFields[] = {
    {"mins", offsetof(record_t, mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"count", offsetof(record_t, count), FIELD_INT, 0, 0, 0, nullptr},
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"bounded", offsetof(record_t, bounded), FIELD_INT | FIELD_BOUNDED, 0, -5, 10.7f, nullptr},
    {"scale", offsetof(record_t, scale), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 2, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"inner", offsetof(record_t, inner), FIELD_STRUCT, 0, 0, 0, &innerLayout},
    {"nosub", offsetof(record_t, inner), FIELD_STRUCT, 0, 0, 0, nullptr},
    {"small", offsetof(record_t, small), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structLayout_t recordLayout = {sizeof(record_t), recordFields};
} // namespace

class StructTest : public BotLibTest {
  protected:
    record_t record;
    // Fills `record` from the text and returns the reader's result. All is zeroed first except two
    // elements of mins, set to 9 so that a test can tell an untouched element from one written as
    // 0. Reports are cleared before loading, so afterwards they belong to this text only.
    int Read(const std::string &text) {
        memset(&record, 0, sizeof(record));
        record.mins[1] = record.mins[2] = 9;
        ClearReports();
        precompSource_t *s = Precomp_LoadMemorySource(text.data(), (int)text.size(), "s");
        const int ok = Struct_Read(s, &recordLayout, &record);
        Precomp_FreeSource(s);
        return ok;
    }
};

TEST_F(StructTest, FieldsAreFilled) {
    ASSERT_EQ(Read("{ mins { -16, -16, 0 } count 12 letter 'q' name \"bot\" inner { n -3 } scale 1.5 small 200 }"), 1)
        << Reports();
    EXPECT_FLOAT_EQ(record.mins[0], -16);
    EXPECT_FLOAT_EQ(record.mins[1], -16);
    EXPECT_FLOAT_EQ(record.mins[2], 0);
    EXPECT_EQ(record.count, 12);
    EXPECT_EQ(record.letter, 'q');
    EXPECT_STREQ(record.name, "bot");
    EXPECT_EQ(record.inner.n, -3);
    EXPECT_FLOAT_EQ(record.scale, 1.5f);
    EXPECT_EQ(record.small, 200);
    // A short array is accepted, and a character can be given as its number: 65 is 'A'.
    ASSERT_EQ(Read("{ mins { 1 } letter 65 }"), 1);
    EXPECT_FLOAT_EQ(record.mins[0], 1);
    EXPECT_FLOAT_EQ(record.mins[1], 9); // left as it was
    EXPECT_EQ(record.letter, 'A');
    ASSERT_EQ(Read("{ mins { } scale 2 }"), 1);
    EXPECT_FLOAT_EQ(record.scale, 2);
    ASSERT_EQ(Read("{ mins { -2.5, 3 } }"), 1);
    EXPECT_FLOAT_EQ(record.mins[0], -2.5f);
    EXPECT_FLOAT_EQ(record.mins[1], 3);
    // A string too long for its field is cut, not refused: of 100 letters 79 remain, followed by
    // the terminator.
    ASSERT_EQ(Read("{ name \"" + std::string(100, 'x') + "\" }"), 1);
    EXPECT_EQ(strlen(record.name), 79u);
    // A comma after the last element leaves the array's block open: its "}" ends the record.
    ASSERT_EQ(Read("{ mins { 1, 2, 3, } count 4"), 1);
    // The "count 4" lies behind the end of the record and is never read, so the zero set by Read
    // stays.
    EXPECT_EQ(record.count, 0);
}

// The range is chosen by field: a plain integer takes 16 bits signed, so 40000 fails, and a signed
// character refuses the 200 that "small" accepts. A float field reports an out-of-range whole
// number in other words than one with a fraction, hence both 2.5 and 3 for scale. Errors inside a
// nested structure fail the outer read as well.
TEST_F(StructTest, BadValuesAreRefusedWithTheirMessages) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"{ count 40000 }", "value 40000 out of range [-32768, 32767]"},
        {"{ count 2.5 }", "unexpected float"},
        {"{ bounded 11 }", "value 11 out of range [-5, 10]"},
        {"{ bounded -6 }", "value -6 out of range [-5, 10]"},
        {"{ scale 2.5 }", "float out of range [0.000000, 2.000000]"},
        {"{ scale 3 }", "value 3 out of range [0.000000, 2.000000]"},
        {"{ letter 200 }", "value 200 out of range [-128, 127]"},
        {"{ small -1 }", "expected unsigned value, found -"},
        {"{ count + 1 }", "unexpected punctuation +"},
        {"{ count x }", "expected number, found x"},
        {"{ name 12 }", "expected a string, found 12"},
        {"{ bogus 1 }", "unknown structure field bogus"},
        {"{ nosub { } }", "BUG: no sub structure defined"},
        {"{ mins { 1 2 } }", "expected a comma, found 2"},
        {"{ mins 1 }", "expected {, found 1"},
        {"count 1", "expected {, found count"},
        {"{ count 1", "couldn't read expected token"},
        {"{ inner { n 99999 } }", "value 99999 out of range"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Read(c.text), 0) << c.text;
        EXPECT_NE(Reports(BLPRINT_ERROR).find(c.message), std::string::npos) << c.text << "\n" << Reports();
    }
    // The upper bound is inclusive: 10 passes where 11 was refused above.
    EXPECT_EQ(Read("{ bounded 10 }"), 1);
    EXPECT_EQ(record.bounded, 10);
}
