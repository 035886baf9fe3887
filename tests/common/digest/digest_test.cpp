// MD4 checksum, MD5 texts and the keyed address digest against published vectors.
#include <gtest/gtest.h>

#include "../../shell/shell_fixture.h"
#include "common/com_digest.h"
#include "platform/sys_local.h"
#include "platform/sys_public.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Checks the digest functions against published MD4 and MD5 results, and the keyed digest against
// fixed values and its own repeated calls. FoldHex and Upper turn published hex text into the
// forms the functions return, one folded word and capital letters. The file digest needs a running
// engine and real files, so its test prepares both. The keyed digest works from one global key:
// results compare only while it stands, so the tests set or seed it before comparing.
uint32_t FoldHex(const char *hex) {
    uint8_t b[16];
    // Two hex digits make one byte, so the text must hold at least 32 digits.
    for (int i = 0; i < 16; i++)
        sscanf(hex + i * 2, "%2hhx", &b[i]);
    // The 16 bytes are read as four little-endian words and combined by XOR. The digest of the
    // empty message gives e0cfd631, 31e96ad1, d7593cb7 and c089c0e0, which fold to c6f640b7.
    uint32_t out = 0;
    for (int w = 0; w < 4; w++)
        out ^= (uint32_t)b[w * 4] | ((uint32_t)b[w * 4 + 1] << 8) | ((uint32_t)b[w * 4 + 2] << 16) |
               ((uint32_t)b[w * 4 + 3] << 24);
    return out;
}

std::string Upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// One message with both of its digests in lowercase hex. The message is a std::string so that its
// length comes from size().
struct Vector {
    std::string message;
    const char *md4;
    const char *md5;
};

// Eighty bytes, more than one 64-byte block, so the state has to carry over into a second one.
const std::string digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// RFC 1320 and 1321 suites, plus messages that end exactly at and around the
// last block's length field.
const Vector vectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {digits80, "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "c889c81dd86c4d2e025778944ea02881", "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "d5f9a9e9257077a5f08b0b92f348b0ad", "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(64, 'a'), "52f5076fabd22680234a3fa9f9dc5732", "014842d480b571495a4a0363793f7367"},
};

} // namespace

// Padding adds one byte and an 8-byte length. A message of 55 bytes fills a block exactly, 55 + 1
// + 8 = 64, while 56 bytes push the length into another block.
TEST(MD4Checksum, PublishedDigestsFoldedToOneWord) {
    for (const Vector &v : vectors)
        EXPECT_EQ(Com_MD4Checksum(v.message.data(), (int)v.message.size()), FoldHex(v.md4))
            << "length " << v.message.size();
}

TEST(MD5, PublishedDigestsWholeAndSplitAnywhere) {
    for (const Vector &v : vectors) {
        int n = (int)v.message.size();
        EXPECT_EQ(Com_BufferMD5Hex(v.message.data(), n, nullptr, 0), Upper(v.md5));
        // Every split point between the two buffers gives the same digest.
        for (int cut = 0; cut <= n; cut++)
            ASSERT_EQ(Com_BufferMD5Hex(v.message.data(), cut, v.message.data() + cut, n - cut), Upper(v.md5))
                << "length " << n << " cut " << cut;
    }
}

TEST(MD5, UpdatesInUnevenPiecesMatchOneUpdate) {
    std::string text;
    // The factor 7 is odd, so the bytes run through all 256 values, zero and those above 127
    // included.
    for (int i = 0; i < 1000; i++)
        text += (char)(i * 7 + 3);
    md5Context_t whole, pieces;
    MD5_Init(&whole);
    MD5_Update(&whole, text.data(), text.size());
    MD5_Init(&pieces);
    // The pieces are 1, 4, 13, 40, 24, 73 bytes and so on, so they start and end at varying places
    // within a block. The comma order matters: at moves by the old step before the next one is
    // computed. The last piece is trimmed to what is left.
    for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 97 + 1)
        MD5_Update(&pieces, text.data() + at, std::min(step, text.size() - at));
    uint8_t a[16], b[16];
    MD5_Final(&whole, a);
    MD5_Final(&pieces, b);
    EXPECT_EQ(0, memcmp(a, b, 16));
}

// A skipped buffer adds nothing and is no error, even when null comes with a length of 3: the
// result is then the digest of the other buffer alone.
TEST(MD5, NullAndNonPositiveBuffersAreSkipped) {
    const char *empty = "D41D8CD98F00B204E9800998ECF8427E";
    EXPECT_STREQ(Com_BufferMD5Hex(nullptr, 0, nullptr, 0), empty);
    EXPECT_STREQ(Com_BufferMD5Hex("abc", 0, "abc", -5), empty);
    EXPECT_STREQ(Com_BufferMD5Hex(nullptr, 3, "abc", 3), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(FileMD5, LimitsPrefixesAndMissingFiles) {
    // The files are written under the engine's home in the mod directory, where the file digest
    // finds them by bare name.
    std::string home = VT_StartEngine("+set dedicated 1");
    std::string dir = home + "/.vta/vtmod";
    ASSERT_TRUE(Sys_EnsureDirectory(dir.c_str()));
    // A failed ASSERT inside the lambda leaves only the lambda, and the test goes on.
    auto write = [&](const char *name, const std::string &body) {
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    };
    // Longer than one 2048-byte read, not a multiple of it.
    std::string body;
    for (int i = 0; i < 5000; i++)
        body += (char)('a' + i % 26);
    write("big.txt", body);
    write("empty.txt", "");

    // The result is copied into a string, so it stays comparable whatever later digest calls do
    // with the returned pointer.
    auto md5 = [](const std::string &s) {
        return std::string(Com_BufferMD5Hex(s.data(), (int)s.size(), nullptr, 0));
    };
    // A limit of 0 means the whole file.
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 0, nullptr, 0), md5(body));
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 100000, nullptr, 0), md5(body)); // limit above the length
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 10, nullptr, 0), md5(body.substr(0, 10)));
    // The limit equals one full read, the edge between one read and two.
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 2048, nullptr, 0), md5(body.substr(0, 2048)));
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 0, "key", 3), md5("key" + body));
    // A prefix whose first byte is 0 is ignored whatever its length.
    EXPECT_EQ(Com_FileMD5Hex("big.txt", 0, "\0xyz", 4), md5(body));
    // An empty file gives empty text, not the digest of an empty message, and so looks the same to
    // the caller as a missing one. A prefix does not change that for the missing file.
    EXPECT_STREQ(Com_FileMD5Hex("empty.txt", 0, nullptr, 0), "");
    EXPECT_STREQ(Com_FileMD5Hex("missing.txt", 0, "key", 3), "");
}

TEST(KeyedDigest, AddressPortValueAndReseeding) {
    const uint8_t ip[4] = {127, 0, 0, 1};
    const uint8_t otherIp[4] = {127, 0, 0, 2};
    // The two ports differ in a single bit, so the last byte must take part.
    const uint8_t port[2] = {0x6d, 0x38}, otherPort[2] = {0x6d, 0x39};
    Com_SeedKeyedDigest();
    uint32_t base = Com_KeyedDigest(ip, 4, port, 1234);
    EXPECT_EQ(Com_KeyedDigest(ip, 4, port, 1234), base); // stable while the key stands
    EXPECT_NE(Com_KeyedDigest(ip, 4, otherPort, 1234), base);
    EXPECT_NE(Com_KeyedDigest(otherIp, 4, port, 1234), base);
    EXPECT_NE(Com_KeyedDigest(ip, 4, port, 1235), base);
    // No address bytes (loopback, bots): the port and value alone.
    uint32_t portOnly = Com_KeyedDigest(nullptr, 0, port, 1234);
    EXPECT_EQ(Com_KeyedDigest(nullptr, 0, port, 1234), portOnly);
    EXPECT_NE(portOnly, base);
    // A new key makes digests from before it useless for comparison.
    Com_SeedKeyedDigest();
    EXPECT_NE(Com_KeyedDigest(ip, 4, port, 1234), base);
}

TEST(KeyedDigest, NestedMd5OverTheTwoKeyBlocks) {
    // Expected values: MD5(key[64..127] + MD5(key[0..63] + address + port +
    // value, little-endian)), first four bytes read little-endian.
    uint8_t key[128];
    // As 37 is odd, the 128 key bytes all differ, so exchanged halves or a shifted index would
    // change the expected values.
    for (int i = 0; i < 128; i++)
        key[i] = (uint8_t)(i * 37 + 11);
    Com_SetKeyedDigestKey(key);
    const uint8_t ip[4] = {192, 168, 1, 20};
    const uint8_t port[2] = {0x6d, 0x38};
    // The value enters as the bytes ef be ad de, and a result of 495eb900 means the digest begins
    // with 00 b9 5e 49.
    EXPECT_EQ(Com_KeyedDigest(ip, 4, port, 0xDEADBEEFu), 0x495eb900u);
    EXPECT_EQ(Com_KeyedDigest(nullptr, 0, port, 7), 0x587e11cau);
}

TEST(KeyedDigest, AddressBytesByType) {
    uint8_t key[128] = {9, 8, 7};
    // A fixed key puts both calls compared in the loop under the same key.
    Com_SetKeyedDigestKey(key);
    netAddress_t a = {};
    // All 16 bytes are filled and differ, so taking 4 where 16 are due, or the reverse, shows in
    // the digest.
    for (int i = 0; i < 16; i++)
        a.ip[i] = (uint8_t)(0x20 + i);
    a.port = htons(27960);
    // The port is digested as it lies in memory, in network order: 27960 is the bytes 6d 38.
    const uint8_t *port = (const uint8_t *)&a.port;
    struct {
        netAddressType_t type;
        int bytes;
    } cases[] = {{ADDR_IP4, 4}, {ADDR_BROADCAST, 4}, {ADDR_IP6, 16}, {ADDR_MULTICAST6, 16},
                 {ADDR_LOOPBACK, 0}, {ADDR_BOT, 0}, {ADDR_BAD, 0}};
    for (auto &c : cases) {
        a.type = c.type;
        // Types without address bytes must give the same digest as a null address of length 0.
        EXPECT_EQ(Com_KeyedAddressDigest(&a, 77), Com_KeyedDigest(c.bytes ? a.ip : nullptr, c.bytes, port, 77))
            << c.type;
    }
    // Bytes beyond those of the type take no part; the port always does.
    a.type = ADDR_IP4;
    uint32_t before = Com_KeyedAddressDigest(&a, 77);
    a.ip[10] ^= 0xff;
    EXPECT_EQ(Com_KeyedAddressDigest(&a, 77), before);
    a.type = ADDR_LOOPBACK;
    uint32_t loop = Com_KeyedAddressDigest(&a, 77);
    // For loopback even the first address byte is ignored, unlike for the IPv4 type above.
    a.ip[0] ^= 0xff;
    EXPECT_EQ(Com_KeyedAddressDigest(&a, 77), loop);
    a.port = htons(27961);
    EXPECT_NE(Com_KeyedAddressDigest(&a, 77), loop);
}

namespace {
ssize_t FailingSource(void *, size_t, unsigned int) {
    errno = EIO;
    return -1;
}
// Delivers 16 bytes and then nothing more.
ssize_t DryingSource(void *buffer, size_t length, unsigned int) {
    // The count lasts between calls, so later requests return 0. The seeding code has to treat
    // that as failure instead of asking again forever.
    static size_t given;
    size_t n = given >= 16 ? 0 : std::min(length, 16 - given);
    memset(buffer, 0x5a, n);
    given += n;
    return (ssize_t)n;
}
} // namespace

TEST(KeyedDigestDeath, NoRandomSourceNoKey) {
    for (sysRandomSource_t source : {FailingSource, DryingSource}) {
        // The source is replaced inside the child process, so the parent keeps its own.
        EXPECT_EXIT(
            {
                sysRandomSource = source;
                Com_SeedKeyedDigest();
            },
            testing::ExitedWithCode(1), "Com_SeedKeyedDigest: the system random source failed");
    }
    // A digest asked for before any seeding seeds first, so it fails the same way.
    const uint8_t port[2] = {0, 1};
    EXPECT_EXIT(
        {
            sysRandomSource = FailingSource;
            Com_KeyedDigest(nullptr, 0, port, 1);
        },
        testing::ExitedWithCode(1), "random source failed");
}
