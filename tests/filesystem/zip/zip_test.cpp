// The zip reader on archives made by the zip writer, valid and damaged.
#include "fs_fixture.h"

using namespace fs_test;

namespace {

// Makes archives with the zip writer and checks what the Zip_ functions return for them. A test
// builds the bytes in memory, may damage them at offsets taken from zipw::Layout, saves them with
// Write and opens the file. The reader works as a cursor: move to a record, open its entry, read
// until 0, close it, move on; calls made outside that order must give error codes. Text supplies
// the longer contents, the same on each run, with numbers that vary from line to line.
std::string Text(int lines) {
    std::string t;
    // The largest count used is 20000, so i * 7919 reaches 158372081 at most and stays within an
    // int.
    for (int i = 0; i < lines; i++)
        t += "line " + std::to_string(i * 7919 % 1000) + " of some package text\n";
    return t;
}

class ZipTest : public FsTest {
  protected:
    // The counter gives each archive a file of its own (a0.zip, a1.zip and so on), so writing
    // another never touches one that is still open.
    std::string Write(const std::string &bytes) {
        std::string path = root + "/a" + std::to_string(counter++) + ".zip";
        EXPECT_TRUE(zipw::WriteFile(path, bytes));
        return path;
    }
    // Every entry's name and bytes, read in chunks of `step`.
    static std::vector<std::pair<std::string, std::string>> ReadAll(zipHandle_t *zh, unsigned step) {
        // Starts from the first record on each call, so one handle can be walked again with
        // another step. An entry must end with a read of 0; a negative result would be an error.
        // Names must be shorter than 256 characters, as a longer one would come back without a
        // terminator.
        std::vector<std::pair<std::string, std::string>> out;
        for (int r = Zip_GoToFirstFile(zh); r == ZIP_OK; r = Zip_GoToNextFile(zh)) {
            zipFileInfo_t info;
            char name[256];
            EXPECT_EQ(Zip_GetCurrentFileInfo(zh, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
            EXPECT_EQ(Zip_OpenCurrentFile(zh), ZIP_OK) << name;
            std::string data;
            std::vector<char> buf(step);
            int n;
            while ((n = Zip_ReadCurrentFile(zh, buf.data(), step)) > 0)
                data.append(buf.data(), (size_t)n);
            EXPECT_EQ(n, 0) << name;
            Zip_CloseCurrentFile(zh);
            out.emplace_back(name, data);
        }
        return out;
    }
    int counter = 0;
};

TEST_F(ZipTest, ValidArchivesReadBackWhateverTheLayout) {
    const std::string big = Text(20000); // spans several 64 KB input blocks
    std::vector<zipw::Entry> entries = {{"stored.txt", big, 0}, {"deflated.txt", big, 8}, {"empty", "", 0},
                                        {"dir/small.cfg", "x", 8}};
    // A comment follows the end record, so the reader has to look for that record backwards from
    // the end of the file, here across as many as 60000 bytes.
    struct Case {
        const char *what;
        zipw::Options options;
    } cases[] = {
        {"plain", {}},
        {"100-byte comment", {"", std::string(100, 'c'), ""}},
        {"leading junk", {std::string(5000, 'J'), "", ""}},
        {"junk and comment", {"MZ", std::string(60000, 'k'), ""}},
    };
    for (const Case &c : cases) {
        zipHandle_t *zh = Zip_Open(Write(zipw::Build(entries, c.options)).c_str());
        ASSERT_NE(zh, nullptr) << c.what;
        // Junk in front shifts the whole archive, and the reader has to work out by how much: 5000
        // for the run of "J", 2 for "MZ", 0 for the others.
        EXPECT_EQ(zh->bytesBefore, c.options.leadingJunk.size()) << c.what;
        // The steps cover a buffer larger than any entry, one that needs many reads, and the
        // smallest possible.
        for (unsigned step : {1u << 20, 4096u, 1u}) {
            if (step == 1 && c.options.leadingJunk.empty() == false)
                continue; // one byte at a time once is enough
            auto got = ReadAll(zh, step);
            ASSERT_EQ(got.size(), entries.size()) << c.what;
            for (size_t i = 0; i < entries.size(); i++) {
                EXPECT_EQ(got[i].first, entries[i].name) << c.what;
                // Compared inside EXPECT_TRUE so that a failure does not print two texts of
                // several hundred kilobytes.
                EXPECT_TRUE(got[i].second == entries[i].data) << c.what << " " << entries[i].name << " step " << step;
            }
        }
        EXPECT_EQ(Zip_Close(zh), ZIP_OK);
    }
}

TEST_F(ZipTest, StoredEntryStopsAtItsLengthAndTellCountsOutput) {
    zipHandle_t *zh = Zip_Open(Write(zipw::Build({{"ten.txt", "0123456789", 0}})).c_str());
    ASSERT_NE(zh, nullptr);
    ASSERT_EQ(Zip_GoToFirstFile(zh), ZIP_OK);
    // Being on a record is not enough; there is no position to tell until its entry is open.
    EXPECT_EQ(Zip_Tell(zh), ZIP_PARAM_ERROR);
    ASSERT_EQ(Zip_OpenCurrentFile(zh), ZIP_OK);
    char buf[100];
    EXPECT_EQ(Zip_ReadCurrentFile(zh, buf, 4), 4);
    EXPECT_EQ(Zip_Tell(zh), 4);
    // Of 10 bytes 4 are gone, so a request for 100 returns the 6 that remain. The next read
    // returns 0, which is the end and not an error.
    EXPECT_EQ(Zip_ReadCurrentFile(zh, buf, 100), 6);
    EXPECT_EQ(Zip_ReadCurrentFile(zh, buf, 100), 0);
    EXPECT_EQ(Zip_Tell(zh), 10);
    EXPECT_EQ(Zip_CloseCurrentFile(zh), ZIP_OK);
    // The first close ended the entry, so a second close and a further read are both refused,
    // while the archive itself is still open.
    EXPECT_EQ(Zip_CloseCurrentFile(zh), ZIP_PARAM_ERROR);
    EXPECT_EQ(Zip_ReadCurrentFile(zh, buf, 1), ZIP_PARAM_ERROR);
    Zip_Close(zh);
    EXPECT_EQ(Zip_Close(nullptr), ZIP_PARAM_ERROR);
}

TEST_F(ZipTest, DirectoryPositionsRestoreRecordsAndDatesDecode) {
    zipw::Entry e{"b.txt", "bee", 0};
    // The date is packed into bits: years since 1980 (41), month 7, day 14, hour 13, minute 45 and
    // seconds in steps of two. The 10 therefore reads back as 20 seconds, and the month as 6
    // because the reader counts months from 0.
    e.dosTime = (uint32_t)((2021 - 1980) << 25 | 7 << 21 | 14 << 16 | 13 << 11 | 45 << 5 | 10);
    zipHandle_t *zh = Zip_Open(Write(zipw::Build({{"a.txt", "ay", 8}, e})).c_str());
    ASSERT_NE(zh, nullptr);
    // The comment length starts at 1 so that the 0 expected below must have been written by the
    // call.
    uint64_t count = 0, comment = 1;
    EXPECT_EQ(Zip_GetGlobalInfo(zh, &count, &comment), ZIP_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(comment, 0u);
    ASSERT_EQ(Zip_GoToFirstFile(zh), ZIP_OK);
    ASSERT_EQ(Zip_GoToNextFile(zh), ZIP_OK);
    uint64_t pos;
    // Saved while on b.txt. The walk then runs off the end and goes back to a.txt, so only
    // restoring the position can bring b.txt back.
    Zip_GetDirPosition(zh, &pos);
    EXPECT_EQ(Zip_GoToNextFile(zh), ZIP_END_OF_LIST);
    ASSERT_EQ(Zip_GoToFirstFile(zh), ZIP_OK);
    ASSERT_EQ(Zip_SetDirPosition(zh, pos), ZIP_OK);
    zipFileInfo_t info;
    char name[3]; // shorter than the name: cut, not terminated
    ASSERT_EQ(Zip_GetCurrentFileInfo(zh, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
    EXPECT_EQ(std::string(name, 3), "b.t");
    EXPECT_EQ(info.date.year, 2021u);
    EXPECT_EQ(info.date.mon, 6u);
    EXPECT_EQ(info.date.mday, 14u);
    EXPECT_EQ(info.date.hour, 13u);
    EXPECT_EQ(info.date.min, 45u);
    EXPECT_EQ(info.date.sec, 20u);
    // A position outside the directory is refused and leaves no valid record.
    EXPECT_EQ(Zip_SetDirPosition(zh, 1u << 30), ZIP_BAD_ZIPFILE);
    EXPECT_EQ(Zip_OpenCurrentFile(zh), ZIP_PARAM_ERROR);
    Zip_Close(zh);
}

TEST_F(ZipTest, PrivateCopyReadsWithoutDisturbingTheOriginal) {
    const std::string t = Text(3000);
    std::string path = Write(zipw::Build({{"a.txt", t, 8}, {"b.txt", "second", 8}}));
    zipHandle_t *zh = Zip_Open(path.c_str());
    ASSERT_NE(zh, nullptr);
    ASSERT_EQ(Zip_GoToFirstFile(zh), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrentFile(zh), ZIP_OK);
    char head[10];
    ASSERT_EQ(Zip_ReadCurrentFile(zh, head, 10), 10);
    // Made while the original is ten bytes into a deflated entry. The copy takes over the current
    // record, which is why it can go straight to the next one, but not the open entry.
    zipHandle_t *copy = Zip_ReopenCopy(path.c_str(), zh);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->entry, nullptr);
    ASSERT_EQ(Zip_GoToNextFile(copy), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrentFile(copy), ZIP_OK);
    char other[16];
    EXPECT_EQ(Zip_ReadCurrentFile(copy, other, 16), 6);
    // Closing the copy must leave the original's file and its half-read entry intact, as the next
    // read continues from the eleventh byte.
    Zip_Close(copy);
    std::string rest(t.size(), '\0');
    // The buffer is ten bytes larger than what is left, so n tells how much of it counts.
    int n = Zip_ReadCurrentFile(zh, rest.data(), (unsigned)rest.size());
    EXPECT_EQ(std::string(head, 10) + rest.substr(0, (size_t)n), t);
    Zip_Close(zh);
}

TEST_F(ZipTest, AlteredDataReadsWithoutCrcComplaint) {
    // The entry is stored, so the altered byte comes through as it is. ReadAll also expects the
    // last read to return 0, so the sum that no longer matches must not turn into a read error.
    zipw::Layout lay;
    std::string bytes = zipw::Build({{"a.txt", "abcdef", 0}}, {}, &lay);
    bytes[lay.localHeaders[0] + 30 + 5 + 5] = 'X'; // header, name, sixth byte
    zipHandle_t *zh = Zip_Open(Write(bytes).c_str());
    ASSERT_NE(zh, nullptr);
    auto got = ReadAll(zh, 64);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, "abcdeX");
    Zip_Close(zh);
}

// Archives the reader must refuse, each damaged in one field. A refusal is
// a null handle, or a walk or entry open that reports the damage; never a
// read outside the file (the sanitizers watch).
TEST_F(ZipTest, DamagedArchivesAreRefusedWithoutReadingOutside) {
    // The stage at which the damage must show: OPEN gives a null handle, WALK opens but fails on a
    // directory record, and ENTRY passes the walk and fails when the entry's local header is
    // compared with the directory.
    enum Stage { OPEN, WALK, ENTRY };
    struct Case {
        const char *what;
        Stage stage;
        // Changes the finished bytes in place; the layout tells where each header and record
        // begins. The lambdas capture nothing, so they convert to this plain function pointer.
        void (*damage)(std::string &, const zipw::Layout &);
    } cases[] = {
        {"multi-disk end record", OPEN, [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.endRecord + 4, 1); }},
        {"3 of 4 records on this disk", OPEN,
         [](std::string &b, const zipw::Layout &l) {
             // The two counts, records on this disk and records in total, must agree; 3 against 4
             // means the archive is spread over several disks.
             zipw::PutLE16(b, l.endRecord + 8, 3);
             zipw::PutLE16(b, l.endRecord + 10, 4);
         }},
        {"no end record", OPEN, [](std::string &b, const zipw::Layout &l) { b[l.endRecord] = 'Q'; }},
        {"directory offset past the end", OPEN,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE32(b, l.endRecord + 16, 0x7FFFFFF0); }},
        {"directory size past the end", OPEN,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE32(b, l.endRecord + 12, 0xFFFFFFFF); }},
        {"name length 0xFFFF", WALK,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.centralRecords[0] + 28, 0xFFFF); }},
        {"comment length runs past the directory", WALK,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.centralRecords[1] + 32, 0x8000); }},
        {"more records than the directory holds", WALK,
         [](std::string &b, const zipw::Layout &l) {
             // Both counts are raised alike, so opening finds no conflict. The walk is what fails,
             // when it looks for a third record after the two that exist.
             zipw::PutLE16(b, l.endRecord + 8, 9);
             zipw::PutLE16(b, l.endRecord + 10, 9);
         }},
        {"compressed size 0xFFFFFFF0", WALK,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE32(b, l.centralRecords[0] + 20, 0xFFFFFFF0); }},
        {"uncompressed size 2^31", WALK,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE32(b, l.centralRecords[0] + 24, 0x80000000u); }},
        {"local header offset past the end", WALK,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE32(b, l.centralRecords[1] + 42, 0x7FFFFFFF); }},
        {"broken directory signature", WALK, [](std::string &b, const zipw::Layout &l) { b[l.centralRecords[1]] = 'X'; }},
        {"local method differs", ENTRY,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.localHeaders[0] + 8, 0); }},
        {"local signature broken", ENTRY, [](std::string &b, const zipw::Layout &l) { b[l.localHeaders[0] + 1] = 0; }},
        {"local name length differs", ENTRY,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.localHeaders[0] + 26, 200); }},
        {"local extra runs past the end", ENTRY,
         [](std::string &b, const zipw::Layout &l) { zipw::PutLE16(b, l.localHeaders[1] + 28, 0xFFFF); }},
    };
    for (const Case &c : cases) {
        zipw::Layout lay;
        // Built afresh for each case so that damage does not add up. The first entry is deflated
        // and the second stored, which is why writing method 0 into the first local header makes
        // it differ from the directory.
        std::string bytes = zipw::Build({{"a.txt", Text(50), 8}, {"b.txt", "bee", 0}}, {}, &lay);
        c.damage(bytes, lay);
        zipHandle_t *zh = Zip_Open(Write(bytes).c_str());
        if (c.stage == OPEN) {
            EXPECT_EQ(zh, nullptr) << c.what;
            if (zh)
                Zip_Close(zh);
            continue;
        }
        ASSERT_NE(zh, nullptr) << c.what;
        int walk = ZIP_OK, entry = ZIP_OK;
        int r = Zip_GoToFirstFile(zh);
        for (; r == ZIP_OK; r = Zip_GoToNextFile(zh)) {
            // A failed entry does not stop the walk; its code is kept and the next record is
            // tried. Reading goes on regardless, since a read without an open entry returns an
            // error and ends the inner loop at once.
            int e = Zip_OpenCurrentFile(zh);
            if (e != ZIP_OK)
                entry = e;
            char buf[256];
            while (Zip_ReadCurrentFile(zh, buf, sizeof(buf)) > 0) {
            }
        }
        // An undamaged directory ends with ZIP_END_OF_LIST, so ZIP_BAD_ZIPFILE here means that a
        // record was refused on the way.
        walk = r;
        if (c.stage == WALK)
            EXPECT_EQ(walk, ZIP_BAD_ZIPFILE) << c.what;
        else
            EXPECT_EQ(entry, ZIP_BAD_ZIPFILE) << c.what;
        Zip_Close(zh);
    }
}

TEST_F(ZipTest, DirectoriesAndMissingFilesDoNotOpen) {
    int err = 0;
    EXPECT_EQ(Zip_Open(root.c_str(), &err), nullptr);
    EXPECT_EQ(Zip_Open((root + "/none.zip").c_str(), &err), nullptr);
    EXPECT_EQ(err, ZIP_ERRNO);
    // Four bytes cannot hold even the 22-byte end record. The file can be opened, so the error is
    // a bad archive and not ZIP_ERRNO as for the missing one.
    EXPECT_EQ(Zip_Open(Write("tiny").c_str(), &err), nullptr);
    EXPECT_EQ(err, ZIP_BAD_ZIPFILE);
}

TEST_F(ZipTest, ThousandsOfEntriesWalkInOrder) {
    std::vector<zipw::Entry> entries;
    for (int i = 0; i < 5000; i++)
        entries.push_back({"f/" + std::to_string(i) + ".txt", std::to_string(i), i % 2 ? 8 : 0});
    zipHandle_t *zh = Zip_Open(Write(zipw::Build(entries)).c_str());
    ASSERT_NE(zh, nullptr);
    int n = 0;
    // The walk stops at the first code other than ZIP_OK, so a count of 5000 means that no record
    // was refused before the end.
    for (int r = Zip_GoToFirstFile(zh); r == ZIP_OK; r = Zip_GoToNextFile(zh))
        n++;
    EXPECT_EQ(n, 5000);
    Zip_Close(zh);
}

} // namespace
