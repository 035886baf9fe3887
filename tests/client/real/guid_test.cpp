// The identity key file: creation with owner-only rights, reuse, the
// replacement of a damaged file, and the identifier derived from it.
#include "cl_fixture.h"
#include "client/cl_guid.h"
#include "client/cl_public.h"

#include "common/com_digest.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace cltest;

namespace {

// Each test sets the key on disk, lets the client act, then compares the file with the cl_guid
// variable. Writing the file does not by itself publish an identifier here, so CL_UpdateGuid or a
// connect comes between WriteKey and Guid().
class IdentityKey : public ClientTest {
  protected:
    std::string KeyPath() const { return home + "/vkey"; }
    // A file that cannot be opened yields an empty string, so a missing key shows up as a wrong
    // size in the checks.
    std::string KeyBytes() const {
        std::ifstream in(KeyPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is closed, and so flushed, when the function returns; the client's next read sees
    // the whole key.
    void WriteKey(const std::string &bytes) const {
        std::ofstream out(KeyPath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Guid() const { return Cvar_StringValue("cl_guid"); }
};

} // namespace

TEST_F(IdentityKey, StartCreatesAnOwnerOnlyKeyAndTheIdentifierIsItsDigest) {
    // Nothing in this test creates the key first: it has to exist by the time the body starts.
    std::string key = KeyBytes();
    ASSERT_EQ(key.size(), (size_t)CL_KEY_FILE_BYTES);
    struct stat st {};
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Guid(), Com_BufferMD5Hex(key.data(), (int)key.size(), nullptr, 0));
    EXPECT_EQ(Guid().size(), 32u);

    // A second call with a good file in place must report it and leave its bytes alone, or the
    // player's identifier would change.
    StartCapture();
    CL_EnsureKeyFile();
    std::string out = StopCapture();
    EXPECT_NE(out.find("VKEY found."), std::string::npos) << out;
    EXPECT_EQ(KeyBytes(), key);
}

TEST_F(IdentityKey, AKeyOfAnyOtherSizeGivesNoIdentifierAndIsReplacedAtStart) {
    std::string old = KeyBytes();
    // One byte short, one byte long and nearly empty: the size must match exactly, not just reach
    // a minimum.
    for (size_t size : {(size_t)CL_KEY_FILE_BYTES - 1, (size_t)CL_KEY_FILE_BYTES + 1, (size_t)1}) {
        SCOPED_TRACE(size);
        WriteKey(std::string(size, 'k'));
        // Widening the rights first means the 0600 check below passes only if the replacement sets
        // them again instead of inheriting them from the old file.
        chmod(KeyPath().c_str(), 0644);
        CL_UpdateGuid(nullptr, 0);
        EXPECT_EQ(Guid(), "");
        CL_UpdateGuid("127.0.0.1:27960", 15);
        EXPECT_EQ(Guid(), "");

        StartCapture();
        CL_EnsureKeyFile();
        std::string out = StopCapture();
        EXPECT_NE(out.find("VKEY file size != 2048, regenerating"), std::string::npos) << out;
        EXPECT_NE(out.find("VKEY generated"), std::string::npos) << out;
        std::string fresh = KeyBytes();
        EXPECT_EQ(fresh.size(), (size_t)CL_KEY_FILE_BYTES);
        EXPECT_NE(fresh, old);
        struct stat st {};
        ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        CL_UpdateGuid(nullptr, 0);
        EXPECT_EQ(Guid(), Com_BufferMD5Hex(fresh.data(), (int)fresh.size(), nullptr, 0));
        // The next round compares against this round's key, so each replacement has to differ from
        // the one before it.
        old = fresh;
    }
}

TEST_F(IdentityKey, TheServerAddressMakesTheIdentifierDifferPerServerAndPort) {
    CL_UpdateGuid(nullptr, 0);
    std::string plain = Guid();
    // An empty address counts as no address, the same as a null one.
    CL_UpdateGuid("", 0);
    EXPECT_EQ(Guid(), plain);
    std::string ids[3];
    const char *where[3] = {"127.0.0.1:27960", "127.0.0.1:27961", "127.0.0.2:27960"};
    for (int i = 0; i < 3; i++) {
        CL_UpdateGuid(where[i], (int)strlen(where[i]));
        ids[i] = Guid();
        EXPECT_EQ(ids[i].size(), 32u);
        EXPECT_NE(ids[i], plain);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
    std::string key = KeyBytes();
    // The first block is the address, 15 characters without the terminator, and the second is the
    // key. Swapping them would give another digest.
    EXPECT_EQ(ids[0], Com_BufferMD5Hex(where[0], 15, key.data(), (int)key.size()));

    // Leaving a connection returns to the identifier without address.
    CL_EndConnection(false);
    EXPECT_EQ(Guid(), plain);
}

TEST_F(IdentityKey, TheIdentifierIsTheDigestOfAddressThenKey) {
    // A key of fixed bytes lets the digests be written as constants, so this test does not depend
    // on the helper that the others use for their expected values.
    WriteKey(std::string(CL_KEY_FILE_BYTES, '\0'));
    CL_UpdateGuid(nullptr, 0);
    EXPECT_EQ(Guid(), "C99A74C555371A433D121F551D6C6398");
    CL_UpdateGuid("127.0.0.1:27961", 15);
    EXPECT_EQ(Guid(), "B66871CFC5C9C8916E42251FE08F7B8F");
}

TEST_F(IdentityKey, ConnectUsesTheAddressOnlyWhenAskedTo) {
    WriteKey(std::string(CL_KEY_FILE_BYTES, '\0'));
    CL_UpdateGuid(nullptr, 0);
    std::string plain = Guid();
    Cvar_Assign("cl_guidServerUniq", "0");
    Cbuf_AddText("connect 127.0.0.1:27961\n");
    // The connect command is just queued until the buffer runs, so the identifier is read after
    // this call.
    Cbuf_Run();
    EXPECT_EQ(Guid(), plain);
    Cvar_Assign("cl_guidServerUniq", "1");
    Cbuf_AddText("connect 127.0.0.1:27961\n");
    Cbuf_Run();
    // Same key bytes and address as in the digest test above, hence the same constant: connect
    // must feed CL_UpdateGuid's digest the same way.
    EXPECT_EQ(Guid(), "B66871CFC5C9C8916E42251FE08F7B8F");
    CL_EndConnection(false);
    EXPECT_EQ(Guid(), plain);
}
