// Package records: checksums, name tables, the table across restarts, the
// list of open zips and the package cache file.
#include "fs_fixture.h"
#include "common/com_digest.h"

#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

using namespace fs_test;

namespace {

// Follows package records from the zip on disk through checksums, name tables and the cache file
// to reading their contents. Tests write packages, call Start to load them and look records up
// with PakNamed. A second Start can reuse, update or release records, so pointers are fetched
// again after it. FS_ResetProcessState stands for a new run of the program, after which
// pkvcache.dat can supply records without their zips being opened.
class PakTest : public FsTest {
  protected:
    // Moves a file's times so that its record no longer matches.
    static void Touch(const std::string &path, int secondsAhead) {
        struct stat st;
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The shift starts from the current modification time, so repeated calls add up: 50 and
        // then 100 leave the file 150 seconds ahead. The access time stays.
        utimbuf t{st.st_atime, st.st_mtime + secondsAhead};
        ASSERT_EQ(utime(path.c_str(), &t), 0);
    }
    static uint32_t Crc(const std::string &s) { return (uint32_t)crc32(0, (const Bytef *)s.data(), (uInt)s.size()); }
};

TEST_F(PakTest, ChecksumsAreMd4OfTheCrcsAndThePureOneFollowsTheFeed) {
    std::vector<zipw::Entry> files = {{"a.txt", "alpha", 8}, {"empty.txt", "", 0}, {"b/c.bsp", "charlie", 0}};
    std::string p1 = Pak("vtmod/one.pkv", files);
    std::vector<zipw::Entry> renamed = files;
    renamed[0].name = "other.txt"; // same CRC list, other names
    std::string p2 = Pak("vtmod/two.pkv", renamed);
    Start(0);
    loadedPak_t *one = PakNamed("one"), *two = PakNamed("two");
    ASSERT_TRUE(one && two);
    // Slot 0 is the feed given to Start, followed by the CRCs in file order. The plain checksum
    // covers the last two slots, 8 bytes; the pure one covers all three, 12 bytes.
    uint32_t crcs[3] = {0, Crc("alpha"), Crc("charlie")}; // the empty file gives no CRC
    // One slot for the feed plus two files with content.
    EXPECT_EQ(one->crcCount, 3);
    EXPECT_EQ((uint32_t)one->checksum, Com_MD4Checksum(crcs + 1, 8));
    EXPECT_EQ((uint32_t)one->pureChecksum, Com_MD4Checksum(crcs, 12));
    EXPECT_EQ(one->checksum, two->checksum);
    EXPECT_NE(one->pureChecksum, one->checksum);
    EXPECT_EQ(one->fileCount, 3); // the empty file is still a name
    // Copied as values, because the next Start rewrites the pure checksum in the kept record and a
    // comparison through the pointer would see only the new one.
    const int32_t sum = one->checksum, pureAtZero = one->pureChecksum;

    Start(12345); // a new feed recomputes the pure checksum of a kept record
    one = PakNamed("one");
    crcs[0] = 12345;
    EXPECT_EQ((uint32_t)one->pureChecksum, Com_MD4Checksum(crcs, 12));
    EXPECT_NE(one->pureChecksum, pureAtZero);
    EXPECT_EQ(one->checksum, sum);
    EXPECT_EQ(FS_PakFileChecksum(p1.c_str()), sum);
    EXPECT_EQ(FS_PakFileChecksum((root + "/none.pkv").c_str()), -1);
}

TEST_F(PakTest, NameTablesFoldCaseAndSeparatorsAndSizeToThePowerOfTwo) {
    std::vector<zipw::Entry> many;
    for (int i = 0; i < 5000; i++)
        many.push_back({"m/" + std::to_string(i), "x", 0});
    Pak("vtmod/many.pkv", many);
    Pak("vtmod/three.pkv", {{"Maps\\Big.BSP", "map", 8}, {"scripts:x.shader", "s", 0}, {"a", "a", 0}});
    Start();
    // Three names give 4 buckets, but 5000 names stay at 4096 instead of going up to 8192. Some
    // buckets therefore hold several names, and lookups have to compare the names themselves.
    EXPECT_EQ(PakNamed("many")->hashSize, 4096);
    loadedPak_t *three = PakNamed("three");
    EXPECT_EQ(three->hashSize, 4);
    EXPECT_EQ(Read("maps/big.bsp"), "map");
    EXPECT_EQ(Read("MAPS/BIG.bsp"), "map");
    EXPECT_EQ(Read("scripts/x.shader"), "s");
    EXPECT_EQ(Read("scripts:x.shader"), "s");
    EXPECT_EQ(Read("m/4999"), "x");
}

TEST_F(PakTest, UnsupportedMethodsAreLeftOutWithAWarning) {
    zipw::Entry odd{"odd.bin", "zzz", 12};
    Pak("vtmod/mixed.pkv", {{"good.txt", "g", 8}, odd});
    Pak("vtmod/onlyodd.pkv", {odd});
    Start();
    EXPECT_NE(TakeOutput().find("mixed.pkv|odd.bin: unsupported compression method 12"), std::string::npos);
    EXPECT_EQ(PakNamed("mixed")->fileCount, 1);
    // A package left with no usable entry gets no record, while mixed.pkv keeps its one good file.
    EXPECT_EQ(PakNamed("onlyodd"), nullptr);
    EXPECT_EQ(Read("odd.bin"), "<missing>");
}

TEST_F(PakTest, HostilePackagesAreLeftOutWithAMessageAndTheStartGoesOn) {
    zipw::Layout lay;
    std::string bytes = zipw::Build({{"a.txt", "aaaa", 8}, {"b.txt", "b", 0}}, {}, &lay);
    // Offset 20 in a central directory record is the compressed size, so b.txt now claims almost 4
    // GB in a tiny file.
    zipw::PutLE32(bytes, lay.centralRecords[1] + 20, 0xFFFFFFF0u);
    zipw::WriteFile(base + "/vtmod/huge.pkv", bytes);
    bytes = zipw::Build({{"a.txt", "aaaa", 8}}, {}, &lay);
    // Offset 16 in the end record is where the central directory starts; the new value points far
    // beyond the file.
    zipw::PutLE32(bytes, lay.endRecord + 16, 0x7FFFFFF0u);
    zipw::WriteFile(base + "/vtmod/offset.pkv", bytes);
    WriteText(base + "/vtmod/text.pkv", "not a zip at all");
    Pak("vtmod/good.pkv", {{"a.txt", "good", 0}});
    Start();
    std::string out = TakeOutput();
    EXPECT_NE(out.find("huge.pkv has a damaged zip directory"), std::string::npos) << out;
    EXPECT_NE(out.find("offset.pkv is not a valid zip package"), std::string::npos) << out;
    EXPECT_NE(out.find("text.pkv is not a valid zip package"), std::string::npos) << out;
    EXPECT_EQ(Order(), (std::vector<std::string>{"pak:good", "dir:vtmod", "dir:download", "dir:vtmod", "dir:download"}));
    // huge.pkv and offset.pkv also hold an a.txt, with other bytes, and their names would put them
    // ahead of good.pkv. Reading "good" shows that neither joined the search path.
    EXPECT_EQ(Read("a.txt"), "good");
}

TEST_F(PakTest, AValidCacheOpensNoZipAndATouchedPackageAloneIsReadAgain) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; i++)
        paths.push_back(Pak("vtmod/p" + std::to_string(i) + ".pkv",
                            {{"f" + std::to_string(i) + ".txt", "file " + std::to_string(i), 8},
                             {"autoexec.cfg", "set fromcache 1\n", 0}}));
    Start();
    TakeOutput();
    ASSERT_TRUE(std::filesystem::exists(home + "/pkvcache.dat"));
    const int32_t sum3 = PakNamed("p3")->checksum;

    FS_ResetProcessState(); // the next run of the program
    EXPECT_EQ(FS_OpenPakCount(), 0);
    Touch(paths[2], 100);
    Start();
    // Five packages less the touched p2, whose new time no longer matches its cached entry.
    EXPECT_NE(TakeOutput().find("...found 4 cached paks"), std::string::npos);
    for (int i = 0; i < 5; i++) {
        loadedPak_t *p = PakNamed(("p" + std::to_string(i)).c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->zip != nullptr, i == 2) << i; // only the touched one was opened
        // autoexec.cfg is not entered as a name, so only the f file counts.
        EXPECT_EQ(p->fileCount, 1);
        EXPECT_EQ(p->crcCount, 3); // the skipped autoexec.cfg keeps its CRC
    }
    EXPECT_EQ(PakNamed("p3")->checksum, sum3);
    // Has to come after the loop above, since reading opens the zip that the loop expects to be
    // closed.
    EXPECT_EQ(Read("f3.txt"), "file 3"); // read through a record from the cache
    EXPECT_EQ(Read("autoexec.cfg"), "<missing>");
}

TEST_F(PakTest, CacheRoundTripKeepsAnAutoexecOnlyPackage) {
    Pak("vtmod/auto.pkv", {{"autoexec.cfg", "set x 1\n", 8}});
    Pak("vtmod/later.pkv", {{"later.txt", "later", 8}});
    Start();
    loadedPak_t *a = PakNamed("auto");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fileCount, 0);
    // The feed slot and the CRC of autoexec.cfg. The record is kept although it has no names, so
    // its checksum stays available.
    EXPECT_EQ(a->crcCount, 2);
    const int32_t sum = a->checksum;
    FS_ResetProcessState();
    Start();
    // A count of 2 means that the entry without files was accepted and did not cut the cache short
    // for later.pkv.
    EXPECT_NE(TakeOutput().find("...found 2 cached paks"), std::string::npos);
    EXPECT_EQ(PakNamed("auto")->checksum, sum);
    EXPECT_EQ(PakNamed("auto")->zip, nullptr);
    EXPECT_EQ(PakNamed("later")->zip, nullptr);
}

TEST_F(PakTest, DamagedCacheEntriesEndTheCacheAndTheZipsAreReadInstead) {
    Pak("vtmod/a.pkv", {{"a.txt", "a", 8}});
    Start();
    std::string cache = ReadText(home + "/pkvcache.dat");
    ASSERT_GT(cache.size(), 48u);
    struct Case {
        const char *what;
        // Byte offset in the cache file. The first four bytes are the marker checked at the end of
        // this test, and the first entry's fields follow from 4.
        size_t at;
        uint32_t value;
    } cases[] = {
        {"path length not a multiple of 4", 4, 13},
        {"names length below file count", 8, 0},
        {"CRC count above file count + 1", 16, 50},
        {"huge skip", 20, 0x7FFFFFFC},
        {"file count absurd", 12, 0x10000000},
    };
    for (const Case &c : cases) {
        // Each case starts from the good copy, so exactly one field is wrong at a time. With one
        // file in a.pkv, for instance, the CRC count may be at most 2, and 50 is refused.
        std::string bad = cache;
        zipw::PutLE32(bad, c.at, c.value);
        WriteText(home + "/pkvcache.dat", bad);
        // Forgets the records in memory; a plain restart could keep them and would not depend on
        // the cache.
        FS_ResetProcessState();
        Start();
        std::string out = TakeOutput();
        EXPECT_NE(out.find("...found 0 cached paks"), std::string::npos) << c.what;
        EXPECT_EQ(Read("a.txt"), "a") << c.what;
    }
    WriteText(home + "/pkvcache.dat", "junk");
    FS_ResetProcessState();
    Start();
    // A wrong marker rejects the whole file before any entry, so even the "found 0" message is
    // missing.
    EXPECT_EQ(TakeOutput().find("cached paks"), std::string::npos);
    // The explicit length is needed because the literal begins with null bytes and would otherwise
    // give an empty string.
    EXPECT_EQ(ReadText(home + "/pkvcache.dat").substr(0, 4), std::string("\0\0/w", 4)); // rewritten
}

TEST_F(PakTest, CacheIsRewrittenOnlyAfterMoreThanSevenEventsInOneStart) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; i++)
        paths.push_back(Pak("vtmod/q" + std::to_string(i) + ".pkv", {{"q.txt", std::to_string(i), 0}}));
    Start(); // first start of the process: written
    const std::string first = ReadText(home + "/pkvcache.dat");
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 7; i++)
        Touch(paths[i], 50);
    Start(); // seven fresh reads: left alone
    // Seven is not yet over the limit, so the counter keeps its value and the file its bytes.
    EXPECT_EQ(fs_pakCache.freshReads, 7);
    EXPECT_EQ(ReadText(home + "/pkvcache.dat"), first);
    // The first seven files move a second time and q7 for the first time, so eight records no
    // longer match.
    for (int i = 0; i < 8; i++)
        Touch(paths[i], 100);
    Start(); // eight: written, counters back to 0
    EXPECT_EQ(fs_pakCache.freshReads, 0);
    EXPECT_NE(ReadText(home + "/pkvcache.dat"), first);
}

TEST_F(PakTest, OpenZipsStayBoundedAcrossRestarts) {
    // One package more than may be open, so reading them all must close at least one zip.
    const int n = FS_MAX_OPEN_PAKS + 1;
    for (int i = 0; i < n; i++)
        Pak(std::string("vtmod/z") + std::to_string(1000 + i) + ".pkv",
            {{std::string("z") + std::to_string(i) + ".txt", "z", 0}});
    Start(); // every package read fresh, so every zip was opened once
    EXPECT_LE(FS_OpenPakCount(), FS_MAX_OPEN_PAKS);
    for (int round = 0; round < 2; round++) {
        // Reading in this order makes z1000, which holds z0.txt, the least recently used when the
        // last package needs a place.
        for (int i = 0; i < n; i++)
            ASSERT_EQ(Read(("z" + std::to_string(i) + ".txt").c_str()), "z");
        EXPECT_EQ(FS_OpenPakCount(), FS_MAX_OPEN_PAKS);
        EXPECT_EQ(PakNamed("z1000")->zip, nullptr); // used longest ago
        EXPECT_EQ(Read("z0.txt"), "z");            // and opened again on demand
        EXPECT_NE(PakNamed("z1000")->zip, nullptr);
        Start();
    }
    int open = 0;
    // Counts the open zips from the records themselves, independently of FS_OpenPakCount. Folder
    // entries have no pack and add 0.
    for (searchPathEntry_t *s = fs_searchPaths; s; s = s->next)
        open += s->pack && s->pack->zip;
    EXPECT_LE(open, FS_MAX_OPEN_PAKS);
}

TEST_F(PakTest, RecordsInUseByAHandleOutliveARestartThatDropsThem) {
    std::string path = Pak("vtmod/keep.pkv", {{"long.txt", std::string(100000, 'k'), 8}});
    Start();
    fsHandle_t h;
    ASSERT_EQ(FS_FOpenFileRead("long.txt", &h, true), 100000);
    char buf[10];
    // Leaves the handle in the middle of the file, so the later read has to continue from kept
    // state.
    ASSERT_EQ(FS_Read(buf, 10, h), 10);
    std::filesystem::remove(path);
    Start(); // the package is gone: its record is released, the handle still reads
    EXPECT_EQ(PakNamed("keep"), nullptr);
    std::string rest(200000, '\0');
    // Asks for more than is left, so the result is the remaining 99990 bytes and not the 200000
    // requested.
    EXPECT_EQ(FS_Read(rest.data(), (int)rest.size(), h), 100000 - 10);
    FS_CloseHandle(h); // frees the record now
    EXPECT_EQ(Read("long.txt"), "<missing>");
}

} // namespace
