// Every game system-call number with good and bad arguments, through a bytecode module so that
// module addresses and range tests are real: bad pointers and lengths are drop errors, never a crash.
#include "sv_fixture.h"

#include "botlib/botlib_public.h"

#include <cmath>
#include <vector>

using namespace svtest;

namespace {
// Range tests of many services share this one message, so the table compares it exactly. ANY_DROP
// covers cases that need some drop but leave its wording open.
constexpr const char *BYPASS = "program tried to bypass data segment bounds";
constexpr const char *ANY_DROP = "*";

// Passes a float as its bit pattern in an integer argument: Fl(1.5f) gives 0x3FC00000, where a
// plain cast would give 1. A negative float has its top bit set and so widens to a negative 64-bit
// value; AsFloat undoes that by keeping the low 32 bits.
int64_t Fl(float f) {
    int32_t v;
    memcpy(&v, &f, 4);
    return v;
}
float AsFloat(int64_t v) {
    int32_t bits = (int32_t)v;
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Drives SV_GameTrapDispatch on behalf of a loaded bytecode module. Tests write inputs into the
// module's data with Put and PutFloats, pass module addresses (offsets from dataBase, not host
// pointers) to Call or Expect, and read the outputs back through Mem.
class SyscallTest : public ServerTest {
  protected:
    // S - 64 is therefore the start of the client array, the value that call 15 is given below.
    int64_t S = 0;   // scratch area inside the module's (unused) client array
    // A buffer at END - 4 has five bytes left in the segment, so a 16-byte one there runs 11 bytes
    // past it.
    int64_t END = 0; // the last byte of the data segment
    int64_t ENTS = 0;

    void SetUp() override {
        Boot("+set vm_game 1");
        Restart();
    }
    // Loads the map and derives the addresses from the new module, so it has to run after each
    // drop, which leaves gvm null. A null entryPoint shows that the module is bytecode. A failed
    // ASSERT leaves just this function; the caller carries on.
    void Restart() {
        ASSERT_EQ(Map(), "");
        ASSERT_NE(gvm, nullptr);
        ASSERT_EQ(gvm->entryPoint, nullptr);
        S = (int64_t)(serverLevel.gameClients - gvm->dataBase) + 64;
        ENTS = (int64_t)(serverLevel.gentities - gvm->dataBase);
        END = gvm->dataMask;
        Put(S, "hello");
    }
    // The mask keeps the start of an access inside the segment, but not its length: Put and
    // PutFloats don't check that their data ends before END.
    char *Mem(int64_t address) { return (char *)gvm->dataBase + (address & gvm->dataMask); }
    void Put(int64_t address, const char *text) { strcpy(Mem(address), text); }
    void PutFloats(int64_t address, std::initializer_list<float> values) {
        float *f = (float *)Mem(address);
        for (float v : values)
            *f++ = v;
    }
    // 516 is the entity size the module reports in call 15, along with a count of 64. Ent(64) is
    // thus one past the array and Ent(-1) one before it.
    int64_t Ent(int n) { return ENTS + 516 * n; }

    // Runs one call; *drop gets the drop message ("" when none).
    int64_t Call(int64_t num, std::vector<int64_t> args, std::string *drop) {
        // Arguments a test leaves out read as 0, so a call with an empty list gets null pointers
        // and zero lengths instead of stray stack values.
        int64_t a[16] = {num};
        for (size_t i = 0; i < args.size() && i < 15; i++)
            a[i + 1] = args[i];
        // Stays 0 when the call drops, because the assignment in the lambda is then not reached.
        int64_t result = 0;
        *drop = DropOf([&] { result = SV_GameTrapDispatch(a); });
        return result;
    }
    // Expects the given drop (ANY_DROP for any, nullptr for none); restarts the server after a drop.
    int64_t Expect(int64_t num, std::vector<int64_t> args, const char *drop, const std::string &what = "") {
        // Returns the service's result after checking the drop message. A drop reloads the map, so
        // texts, entities and cvar mirrors set up before it must be set up again; Restart restores
        // just the "hello" at S.
        std::string got;
        int64_t r = Call(num, std::move(args), &got);
        if (!drop)
            EXPECT_EQ(got, "") << "call " << num << " " << what;
        else if (!strcmp(drop, ANY_DROP))
            EXPECT_NE(got, "") << "call " << num << " " << what;
        else
            EXPECT_EQ(got, drop) << "call " << num << " " << what;
        // Tests for the drop that happened, not the one expected, so that an unexpected drop also
        // gets a running module back for the calls that follow.
        if (!got.empty()) {
            EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
            Restart();
        }
        return r;
    }
};
} // namespace

// Walks the engine calls in rising order on one map. Later calls build on earlier ones: the cvar
// from call 3 is changed, refreshed and read by 5, 4, 6 and 7, and the entity set up by 23 is
// found by 32 and 33.
TEST_F(SyscallTest, EngineServicesWithGoodArguments) {
    EXPECT_EQ(Expect(0, {S}, nullptr), 0);
    EXPECT_GE(Expect(2, {}, nullptr), 0);
    Put(S + 400, "tg_x");
    Put(S + 500, "5");
    // Registers the cvar with default "5" and fills the mirror at S + 1000 in the same call, which
    // is why the integer can be read straight away.
    EXPECT_EQ(Expect(3, {S + 1000, S + 400, S + 500, 0}, nullptr), 0);
    EXPECT_EQ(((vmCvarMirror_t *)Mem(S + 1000))->integer, 5);
    Put(S + 500, "7");
    Expect(5, {S + 400, S + 500}, nullptr);
    // Call 5 changes the cvar itself; the module's copy is brought up to date by this call, so the
    // mirror is checked after it.
    Expect(4, {S + 1000}, nullptr);
    EXPECT_EQ(((vmCvarMirror_t *)Mem(S + 1000))->integer, 7);
    EXPECT_EQ(Expect(6, {S + 400}, nullptr), 7);
    Expect(7, {S + 400, S + 600, 16}, nullptr);
    EXPECT_STREQ(Mem(S + 600), "7");
    // Calls 8 and 9 read the engine's current command line, so it is tokenized here first: two
    // words, with "second" as argument 1.
    Cmd_Tokenize("first second");
    EXPECT_EQ(Expect(8, {}, nullptr), 2);
    Expect(9, {1, S + 600, 16}, nullptr);
    EXPECT_STREQ(Mem(S + 600), "second");
    Put(S + 700, "notthere.txt");
    EXPECT_EQ(Expect(10, {S + 700, S + 800, 0}, nullptr), -1);
    EXPECT_EQ(Expect(11, {END, 100, 0}, nullptr), 0); // handle 0: no range test, nothing read
    Put(S + 700, "echo queued\n");
    Expect(14, {EXEC_AT_END, S + 700}, nullptr);
    // Locating the same arrays again is accepted.
    int64_t clients = S - 64;
    Expect(15, {ENTS, 64, 516, clients, 468}, nullptr);
    // Slots run from 0 to 7, as call 20 refuses 8. None of these numbers names a slot, yet calls
    // 16 and 17 must take them without a drop, unlike the configstring and userinfo calls.
    Expect(16, {99, S}, nullptr);
    Expect(16, {-1, S}, nullptr);
    Expect(17, {-1, S}, nullptr);
    Expect(17, {8, S}, nullptr);
    Expect(18, {5, S}, nullptr);
    EXPECT_STREQ(serverLevel.configstrings[5], "hello");
    // The size counts the terminator, so 3 bytes hold "he" and the closing zero.
    Expect(19, {5, S + 600, 3}, nullptr);
    EXPECT_STREQ(Mem(S + 600), "he");
    Put(S + 700, "\\name\\bob");
    Expect(21, {0, S + 700}, nullptr);
    Expect(20, {0, S + 600, 64}, nullptr);
    EXPECT_STREQ(Mem(S + 600), "\\name\\bob");
    Expect(22, {S + 600, 1024}, nullptr);
    EXPECT_STREQ(Info_ValueForKey(Mem(S + 600), "mapname"), "svtest");
    SV_GameEntityByNum(40)->s.number = 40; // the module numbers its entities
    SV_GameEntityByNum(41)->s.number = 41;
    // "*1" names inline model 1. The call sets modelindex and also leaves the entity linked, which
    // the box query in call 32 depends on.
    Put(S + 700, "*1");
    Expect(23, {Ent(40), S + 700}, nullptr);
    EXPECT_EQ(SV_GameEntityByNum(40)->srv.isLinked, 1);
    EXPECT_EQ(SV_GameEntityByNum(40)->s.modelindex, 1);
    // Both points lie in open space at height 40, and the zero box pointers make the sweep a point
    // trace, so it runs its full length and the fraction is 1.
    PutFloats(S + 800, {0, 0, 40});
    PutFloats(S + 820, {100, 0, 40});
    Expect(24, {S + 900, S + 800, 0, 0, S + 820, ENTITYNUM_NONE, 1}, nullptr);
    EXPECT_FLOAT_EQ(((traceResult_t *)Mem(S + 900))->fraction, 1.0f);
    Expect(43, {S + 900, S + 800, 0, 0, S + 820, 0, 1}, nullptr);
    EXPECT_EQ(Expect(25, {S + 800, -1}, nullptr), 0);
    EXPECT_EQ(Expect(26, {S + 800, S + 820}, nullptr), 1);
    EXPECT_EQ(Expect(27, {S + 800, S + 820}, nullptr), 1);
    Expect(28, {Ent(40), 1}, nullptr);
    Expect(29, {0, 0}, nullptr);
    Expect(30, {Ent(41)}, nullptr);
    Expect(31, {Ent(41)}, nullptr);
    // This box reaches the brush model of entity 40. Call 32 returns the number of entities found
    // and writes their numbers as ints, so the first int is 40.
    PutFloats(S + 840, {-40, 480, 0});
    PutFloats(S + 860, {40, 540, 100});
    EXPECT_EQ(Expect(32, {S + 840, S + 860, S + 1400, 10}, nullptr), 1); // the brush model
    EXPECT_EQ(*(int *)Mem(S + 1400), 40);
    EXPECT_EQ(Expect(33, {S + 840, S + 860, Ent(40)}, nullptr), 1);
    EXPECT_EQ(Expect(44, {S + 800, S + 820, Ent(40)}, nullptr), 0);
    // Slot 0 is free because no client has connected. Call 35 frees it again, and the usercmd read
    // in call 36 still works on the freed slot.
    EXPECT_EQ(Expect(34, {}, nullptr), 0); // the lowest free slot becomes a bot's
    EXPECT_EQ(svs.clients[0].netchan.remoteAddress.type, ADDR_BOT);
    Expect(35, {0}, nullptr);
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
    Expect(36, {0, S + 1400}, nullptr);
    EXPECT_EQ(Expect(37, {S + 600, 64}, nullptr), 1);
    EXPECT_STREQ(Mem(S + 600), "{");
    // Call 38 returns how many files match the directory and extension, so adding or removing a
    // map in the test data changes the expected 8.
    Put(S + 700, "maps");
    Put(S + 720, "bsp");
    // svtest, svtest2, svvis, and the generated botwalk, botfield, botfloat, botbare, botdeep
    EXPECT_EQ(Expect(38, {S + 700, S + 720, S + 1400, 256}, nullptr), 8);
    Expect(39, {1, 3, S + 800}, nullptr);
    Expect(40, {0}, nullptr);
    EXPECT_GT(Expect(41, {S + 1400}, nullptr), 0);
    // Halves go to the even neighbour: 1.5 and 2.5 both become 2, while rounding halves up would
    // turn 2.5 into 3.
    PutFloats(S + 800, {1.5f, 2.5f, -0.4f});
    Expect(42, {S + 800}, nullptr);
    EXPECT_EQ(((float *)Mem(S + 800))[0], 2.0f);
    EXPECT_EQ(((float *)Mem(S + 800))[1], 2.0f);
    std::string ignored;
    Call(45, {0, 0, 0}, &ignored); // seeking handle 0 may be refused; it must not crash
}

TEST_F(SyscallTest, MathAndMemoryServices) {
    // Just the low byte of the fill value counts: 0x141 becomes 0x41, the letter A. Like calls 101
    // and 102, this one returns the destination as a module address.
    EXPECT_EQ(Expect(100, {S + 600, 0x141, 4}, nullptr), S + 600);
    EXPECT_EQ(std::string(Mem(S + 600), 4), "AAAA");
    EXPECT_EQ(Expect(101, {S + 700, S, 6}, nullptr), S + 700);
    EXPECT_STREQ(Mem(S + 700), "hello");
    // The filler shows which bytes call 102 leaves alone. Three bytes of "hello" over it give
    // "helz"; a size of 8 copies the five letters and pads with three zeros.
    memset(Mem(S + 800), 'z', 8);
    EXPECT_EQ(Expect(102, {S + 800, S, 3}, nullptr), S + 800);
    EXPECT_EQ(std::string(Mem(S + 800), 4), "helz"); // no terminator when the source is longer
    Expect(102, {S + 800, S, 8}, nullptr);
    EXPECT_EQ(std::string(Mem(S + 800), 8), std::string("hello\0\0\0", 8));
    EXPECT_FLOAT_EQ(AsFloat(Expect(103, {Fl(0)}, nullptr)), 0);
    EXPECT_FLOAT_EQ(AsFloat(Expect(104, {Fl(0)}, nullptr)), 1);
    EXPECT_FLOAT_EQ(AsFloat(Expect(105, {Fl(1), Fl(0)}, nullptr)), (float)M_PI_2);
    EXPECT_FLOAT_EQ(AsFloat(Expect(106, {Fl(4)}, nullptr)), 2);
    // The square root of a negative number comes back as NaN and is not a drop.
    EXPECT_TRUE(std::isnan(AsFloat(Expect(106, {Fl(-1)}, nullptr))));
    // Two 3x3 matrices of 36 bytes each, at S + 900 and S + 952, so they don't overlap.
    // Multiplying by the identity must return the first one bit for bit.
    PutFloats(S + 900, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    PutFloats(S + 952, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    Expect(107, {S + 900, S + 952, S + 1000}, nullptr);
    EXPECT_EQ(memcmp(Mem(S + 900), Mem(S + 1000), 36), 0);
    // A yaw of 90 degrees turns the forward vector from +x to +y, so its second component is 1,
    // within a small tolerance for the sine.
    PutFloats(S + 900, {0, 90, 0});
    Expect(108, {S + 900, S + 1000, S + 1100, S + 1200}, nullptr);
    EXPECT_NEAR(((float *)Mem(S + 1000))[1], 1, 1e-6);
    // A vector perpendicular to the z axis has no z part, whichever direction the service picks.
    PutFloats(S + 900, {0, 0, 1});
    Expect(109, {S + 1000, S + 900}, nullptr);
    EXPECT_FLOAT_EQ(((float *)Mem(S + 1000))[2], 0);
    // -1.5 tells rounding down from cutting off the fraction: the floor is -2, truncation would
    // give -1.
    EXPECT_FLOAT_EQ(AsFloat(Expect(110, {Fl(-1.5f)}, nullptr)), -2);
    EXPECT_FLOAT_EQ(AsFloat(Expect(111, {Fl(1.25f)}, nullptr)), 2);
    // Calls 112 and 113 return the length of the text without its terminator: "-12345" is 6
    // characters and "1.500000" is 8.
    EXPECT_EQ(Expect(112, {S + 600, -12345}, nullptr), 6);
    EXPECT_STREQ(Mem(S + 600), "-12345");
    EXPECT_EQ(Expect(113, {S + 600, Fl(1.5f)}, nullptr), 8);
    EXPECT_STREQ(Mem(S + 600), "1.500000");
}

TEST_F(SyscallTest, BadPointersLengthsAndIndexesAreDropErrors) {
    struct badCase_t {
        int64_t num;
        std::vector<int64_t> args;
        std::string drop; // "*" any
    };
    // The addresses are worked out once, before the first drop. Restart refreshes S, ENTS and END
    // but not this table, so it relies on the module being laid out the same way after each
    // reload.
    const std::vector<badCase_t> cases = {
        {1, {S}, "hello"},
        {3, {END - 8, S, S, 0}, BYPASS},
        {4, {END - 8}, BYPASS},
        {7, {S, END - 4, 16}, BYPASS},
        {7, {S, S + 600, -1}, "*"},
        {9, {0, END - 4, 100}, BYPASS},
        {9, {0, S, 1LL << 32 | 8}, ""}, // the size's low 32 bits count: 8
        {10, {S, END - 1, 0}, BYPASS},
        {11, {END - 4, 100, 1}, BYPASS},
        {12, {END - 4, 100, 1}, BYPASS},
        {12, {S, -5, 1}, "*"},
        {15, {ENTS, 1025, 516, S - 64, 468}, "SV_LocateGameData: bad entity count 1025"},
        {15, {ENTS, -1, 516, S - 64, 468}, "SV_LocateGameData: bad entity count -1"},
        {15, {ENTS, 64, 0, S - 64, 468}, "SV_LocateGameData: bad entity size 0"},
        {15, {ENTS, 1024, 516, S - 64, 468}, "SV_LocateGameData: bad entity size 516"},
        {15, {END - 1000, 64, 516, S - 64, 468}, "SV_LocateGameData: entities located out of data segment"},
        {15, {ENTS, 64, 516, S - 64, 1 << 20}, "SV_LocateGameData: bad game client size 1048576"},
        {15, {ENTS, 64, 516, END - 1000, 468}, "SV_LocateGameData: clients located out of data segment"},
        {15, {ENTS + 2, 64, 516, S - 64, 468}, "SV_LocateGameData: arrays not 4-byte aligned"},
        {18, {-1, S}, "SV_SetConfigstring: bad index -1"},
        {18, {1024, S}, "SV_SetConfigstring: bad index 1024"},
        {19, {-5, S + 600, 16}, "SV_GetConfigstring: bad index -5"},
        {19, {5, S + 600, 0}, "SV_GetConfigstring: bufferSize == 0"},
        {19, {5, END - 4, 16}, BYPASS},
        {20, {8, S + 600, 16}, "SV_GetUserinfo: bad index 8"},
        {20, {-1, S + 600, 16}, "SV_GetUserinfo: bad index -1"},
        {20, {0, S + 600, 0}, "SV_GetUserinfo: bufferSize == 0"},
        {20, {0, END - 4, 64}, BYPASS},
        {21, {9, S}, "SV_SetUserinfo: bad index 9"},
        {22, {S, 0}, "SV_GetServerinfo: bufferSize == 0"},
        {22, {END - 4, 1024}, BYPASS},
        {23, {Ent(40), 0}, "SV_SetBrushModel: NULL"},
        {23, {Ent(40), S}, "SV_SetBrushModel: hello isn't a brush model"},
        {23, {Ent(40) + 1, S}, "SV_SvEntityForGentity: bad gEnt"},
        {23, {S, S}, "SV_SvEntityForGentity: bad gEnt"},
        {24, {END - 8, S, 0, 0, S, ENTITYNUM_NONE, 1}, BYPASS},
        {24, {S + 900, S, 0, 0, S, -5, 1}, ""}, // a pass entity naming no slot is none
        {24, {S + 900, S + 1, 0, 0, S, ENTITYNUM_NONE, 1}, "game system call with a misaligned record"},
        {24, {S + 902, S, 0, 0, S, ENTITYNUM_NONE, 1}, "game system call with a misaligned record"},
        {24, {S + 900, END - 4, 0, 0, S, ENTITYNUM_NONE, 1}, BYPASS},
        {25, {END - 4, -1}, BYPASS},
        {28, {Ent(64), 1}, "SV_SvEntityForGentity: bad gEnt"},
        {30, {Ent(64)}, "SV_SvEntityForGentity: bad gEnt"},
        {30, {0}, "SV_SvEntityForGentity: bad gEnt"},
        {31, {Ent(-1)}, "SV_SvEntityForGentity: bad gEnt"},
        {32, {S, S, S + 600, 1 << 30}, BYPASS},
        {32, {S, S, END - 8, 10}, BYPASS},
        {32, {S, S, S + 600, -1}, "*"},
        {33, {S, S, S + 3}, "SV_SvEntityForGentity: bad gEnt"},
        {35, {99}, "*"},
        {36, {8, S}, "SV_GetUsercmd(): bad clientNum: 8"},
        {36, {-1, S}, "SV_GetUsercmd(): bad clientNum: -1"},
        {36, {0, END - 4}, BYPASS},
        {37, {END - 4, 64}, BYPASS},
        {38, {S, S, END - 4, 256}, BYPASS},
        {39, {1, 1000, END - 100}, BYPASS},
        {41, {END - 8}, BYPASS},
        {42, {END - 2}, BYPASS},
        {100, {END - 4, 0, 10}, BYPASS},
        {100, {S, 0, -1}, "*"},
        {101, {S, END - 4, 10}, BYPASS},
        {101, {END - 4, S, 10}, BYPASS},
        {102, {END - 4, S, 10}, BYPASS},
        {107, {S, S, END - 8}, BYPASS},
        {112, {END - 3, 12345}, BYPASS},
        {113, {END - 3, Fl(1.5f)}, BYPASS},
        {203, {S, END - 4, 64}, BYPASS},
        {210, {0, END - 4, 64}, BYPASS},
        {301, {S, S, END - 8, 100}, BYPASS},
        {308, {S, S, END - 8, S + 600, 100}, BYPASS},
        {308, {S, S, S + 600, END - 8, 100}, BYPASS},
        {311, {0, S, END - 4, 64}, BYPASS},
        {506, {0, 0, END - 4, 64}, BYPASS},
        {511, {1, END - 100}, BYPASS},
        {518, {S, END - 100, 1}, BYPASS},
        {519, {S, 0, END - 4, 64}, BYPASS},
        {519, {END - 100, 0, S, 64}, BYPASS},
        {521, {END - 100, 0}, BYPASS},
        {532, {0, END - 4, 64}, BYPASS},
        {570, {0, END - 4, 64}, BYPASS},
        {580, {0, END - 100}, BYPASS},
        {575, {S, 1, 0, 2, 0, END - 100, 100, 1}, BYPASS},
        {575, {S, 1, 0, 2, 0, END - 8, 0, 1}, ""},
        {581, {0, END - 100, S}, BYPASS},
        {581, {0, S, END - 2}, BYPASS},
        {600, {S, END - 4}, BYPASS},
        {601, {5, 4, S, S}, "game system call with a bad side 5"},
        {601, {0, 5000, S, S}, "game system call with a bad packet length 5000"},
        {601, {0, -1, S, S}, "game system call with a bad packet length -1"},
        {601, {1, 100, END - 8, S}, BYPASS},
        {700, {END - 4, 64, S}, BYPASS},
    };
    // Uses Call directly because a case may expect some drop, an exact message or none, and
    // because gvm has to be looked at between the drop and the restart.
    for (const badCase_t &c : cases) {
        std::string got;
        Call(c.num, c.args, &got);
        if (c.drop == "*")
            EXPECT_NE(got, "") << "call " << c.num;
        else if (c.drop.empty())
            EXPECT_EQ(got, "") << "call " << c.num;
        else
            EXPECT_EQ(got, c.drop) << "call " << c.num;
        if (!got.empty()) {
            EXPECT_EQ(gvm, nullptr) << "call " << c.num; // the drop stopped the server and the module
            Restart();
        }
        // Accepted calls can overwrite S without causing a restart: call 9 with a size whose low
        // half is 8 writes its result there. Later cases expect "hello" in their messages.
        Put(S, "hello");
    }
}

TEST_F(SyscallTest, NumbersWithoutAServiceAreDropErrors) {
    // Most of these numbers sit at the edges of the served ranges, such as 46 after 45 and 99
    // before 100. -700 must not be taken for 700, which is served. Each number costs a map reload,
    // since each one drops.
    for (int64_t n : {46LL, 99LL, 114LL, 199LL, 212LL, 299LL, 319LL, 399LL, 424LL, 499LL, 582LL, 599LL, 602LL,
                      604LL, 699LL, 701LL, 100000LL, -1LL, -700LL})
        Expect(n, {}, ("Bad game system trap: " + std::to_string(n)).c_str());
}

TEST_F(SyscallTest, EveryBotLibrarySlotIsReachableAndAnswersFromTheNullLibrary) {
    std::vector<int> numbers;
// BOTLIB_EXPORTS applies this macro to each slot of the library's table, and it keeps just the
// call number. The count of 134 checked next has to change with the table.
#define SV_TEST_BOT_NUMBER(slot, name, ret, params, syscall) numbers.push_back(syscall);
    BOTLIB_EXPORTS(SV_TEST_BOT_NUMBER)
#undef SV_TEST_BOT_NUMBER
    ASSERT_EQ(numbers.size(), 134u);
    for (int n : numbers) {
        std::string got;
        // With no arguments, pointers are null and numbers are 0, so a call either answers or
        // stops with the null pointer message; "Bad game system trap" would mean that a slot has
        // no dispatch entry.
        Call(n, {}, &got);
        // Calls that write into a buffer refuse a null one, as they do outside the library.
        if (!got.empty()) {
            EXPECT_EQ(got, "game system call with a null pointer") << "call " << n;
            Restart();
        }
    }
    std::string got;
    Call(521, {S}, &got);
    EXPECT_EQ(got, "");
    // Calls whose result reads 0 return 0.
    EXPECT_EQ(Expect(303, {0, S}, nullptr), 0);
    // Not each call here reads as 0: 209 answers -1. Call 211 takes client 99, which names no
    // slot, without a drop.
    EXPECT_EQ(Expect(209, {0, 0}, nullptr), -1);
    EXPECT_EQ(Expect(211, {99, S}, nullptr), 0);
}

TEST_F(SyscallTest, ALinkedEntityTakesTheNumberOfItsPlace) {
    // The number is wrong on purpose. The call must go by the entity's address, slot 42, and
    // correct the field before linking; otherwise the sector link would land in slot 999.
    SV_GameEntityByNum(42)->s.number = 999;
    Expect(30, {Ent(42)}, nullptr);
    EXPECT_EQ(SV_GameEntityByNum(42)->s.number, 42);
    EXPECT_NE(serverLevel.svEntities[42].worldSector, nullptr);
    EXPECT_EQ(serverLevel.svEntities[999].worldSector, nullptr);
}

TEST_F(SyscallTest, ExtensionLookup) {
    // A known name returns 1 and copies its value as text. A size of 3 cuts "131072" to "13" and
    // still returns 1. An unknown name, here "hello", returns 0 and leaves the buffer as it was.
    Put(S + 700, "svf_self_portal2_vtx");
    EXPECT_EQ(Expect(700, {S + 600, 16, S + 700}, nullptr), 1);
    EXPECT_STREQ(Mem(S + 600), "131072");
    EXPECT_EQ(Expect(700, {S + 600, 3, S + 700}, nullptr), 1);
    EXPECT_STREQ(Mem(S + 600), "13");
    Put(S + 600, "keep");
    EXPECT_EQ(Expect(700, {S + 600, 16, S}, nullptr), 0);
    EXPECT_STREQ(Mem(S + 600), "keep");
}

TEST_F(SyscallTest, EntityTokensRunToTheEndOfTheText) {
    int ones = 0;
    // The limit of 200 ends the loop even if the call kept returning 1; the check that ones is
    // below 200 then fails instead of the test hanging.
    for (int i = 0; i < 200; i++) {
        if (!Expect(37, {S + 600, 64}, nullptr))
            break;
        ones++;
    }
    EXPECT_GT(ones, 8);
    EXPECT_LT(ones, 200);
    EXPECT_STREQ(Mem(S + 600), "");
    // A size below 1 writes nothing.
    Put(S + 600, "keep");
    // The text is used up by now, and a call at its end writes an empty string when there is room.
    // "keep" surviving shows that the size is honoured there too.
    Expect(37, {S + 600, 0}, nullptr);
    EXPECT_STREQ(Mem(S + 600), "keep");
}

TEST_F(SyscallTest, PasswordsAreHiddenFromBytecodeAndCannotBeChanged) {
    // Stored from the engine's side, which can still read and write both cvars; the limits tested
    // here apply to the module's calls.
    Cvar_Store("rconPassword", "secret1", true);
    Cvar_Store("sv_privatePassword", "4242", true);
    for (const char *name : {"rconPassword", "sv_privatePassword"}) {
        Put(S + 700, name);
        Put(S + 600, "unchanged");
        // The buffer is emptied, not left at "unchanged", so a module can't mistake old contents
        // for the value.
        Expect(7, {S + 700, S + 600, 64}, nullptr);
        EXPECT_STREQ(Mem(S + 600), "") << name;
        // The numeric password gives this check its force: "4242" would read as 4242, whereas
        // "secret1" is 0 as a number anyway.
        EXPECT_EQ(Expect(6, {S + 700}, nullptr), 0) << name;
        Put(S + 800, "hacked");
        // The write is ignored without a drop, so a module that tries it keeps running. The stored
        // values are compared after the loop.
        Expect(5, {S + 700, S + 800}, nullptr);
        Put(S + 900, "default");
        // Registering a cvar fills a mirror, which is another way to read its value, so the
        // mirror's text must differ from the real one.
        Expect(3, {S + 1000, S + 700, S + 900, 0}, nullptr);
        EXPECT_STRNE(((vmCvarMirror_t *)Mem(S + 1000))->string, Cvar_StringValue(name));
    }
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "secret1");
    EXPECT_STREQ(Cvar_StringValue("sv_privatePassword"), "4242");
}

TEST_F(SyscallTest, AddressesBeyondTheMaskWrapIntoTheSegment) {
    // Address 0 is the null pointer, not the first byte of the segment.
    EXPECT_EQ(SV_GamePointer(0), nullptr);
    // dataMask + 1 is the segment's size, a power of two. Adding it to S sets a bit above the
    // mask, and the AND takes that bit off again.
    EXPECT_EQ(SV_GamePointer(S + (int64_t)gvm->dataMask + 1), SV_GamePointer(S));
    Expect(0, {S + (int64_t)gvm->dataMask + 1}, nullptr);
}

TEST_F(SyscallTest, UnterminatedTextsAtTheSegmentEndAreRefused) {
    // Fills the last 16 bytes, END included, so the text has no terminator before the segment ends
    // and reading on would leave it.
    memset(Mem(END - 15), 'x', 16);
    Expect(0, {END - 15}, "game system call with an unterminated string");
}

// Call 318 takes thirteen values: from a native module all of them reach the bot library.
namespace {
// The fields follow the order of RecordSimulate's parameters, because the record is built from a
// plain list of values.
struct simulateArgs_t {
    void *ws;
    int entnum;
    void *origin;
    int presencetype, onground;
    void *velocity, *cmdmove;
    int cmdframes, maxframes;
    float frametime;
    int stopevent, stopareanum, visualize;
};
std::vector<simulateArgs_t> simulateCalls;
// Takes the library function's place in the export table. It stores its arguments without
// following the pointers, which are plain numbers in this test, and returns 77 for the module to
// print.
int RecordSimulate(void *ws, int entnum, void *origin, int presencetype, int onground, void *velocity,
                   void *cmdmove, int cmdframes, int maxframes, float frametime, int stopevent, int stopareanum,
                   int visualize) {
    simulateCalls.push_back({ws, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes, maxframes,
                             frametime, stopevent, stopareanum, visualize});
    return 77;
}
} // namespace

extern botLibExportTable_t *sv_botExports;

class ForeignModuleTest : public ServerTest {
  protected:
    // vm_game 0 picks a native module, here the one in the vtforeign game directory; the test
    // confirms it through the non-null entryPoint.
    void SetUp() override { Boot("+set vm_game 0 +set fs_game vtforeign"); }
};

TEST_F(ForeignModuleTest, ANativeModulesThirteenValueCallArrivesWhole) {
    ASSERT_EQ(Map(), "");
    ASSERT_NE(gvm, nullptr);
    ASSERT_NE(gvm->entryPoint, nullptr);
    ASSERT_NE(sv_botExports, nullptr);
    // The table is shared, so the entry must be put back. Between the swap and the restore there
    // are EXPECT checks but no ASSERT, which would return early and leave the recorder in place.
    auto saved = sv_botExports->AAS_SimulateClientMove;
    sv_botExports->AAS_SimulateClientMove = RecordSimulate;
    simulateCalls.clear();
    // The module acts on this command by making the call with the values 301 to 313, each one its
    // position plus 300, so a lost or swapped argument shows up by its number.
    Cmd_Tokenize("fgsimulate");
    StartCapture();
    EXPECT_TRUE(SV_PassCommandToGame());
    std::string text = StopCapture();
    sv_botExports->AAS_SimulateClientMove = saved;
    EXPECT_NE(text.find("foreign: simulate 77\n"), std::string::npos) << text;
    ASSERT_EQ(simulateCalls.size(), 1u);
    const simulateArgs_t &c = simulateCalls[0];
    // The tenth value arrives in a float parameter as the bits of the integer 310, not as 310.0.
    // The comparison is therefore made on the bytes.
    float frametime;
    int32_t bits = 310;
    memcpy(&frametime, &bits, 4);
    EXPECT_EQ(c.ws, (void *)301);
    EXPECT_EQ(c.entnum, 302);
    EXPECT_EQ(c.origin, (void *)303);
    EXPECT_EQ(c.presencetype, 304);
    EXPECT_EQ(c.onground, 305);
    EXPECT_EQ(c.velocity, (void *)306);
    EXPECT_EQ(c.cmdmove, (void *)307);
    EXPECT_EQ(c.cmdframes, 308);
    EXPECT_EQ(c.maxframes, 309);
    EXPECT_EQ(memcmp(&c.frametime, &frametime, 4), 0);
    EXPECT_EQ(c.stopevent, 311);
    EXPECT_EQ(c.stopareanum, 312);
    EXPECT_EQ(c.visualize, 313);
}

// A bot's command is kept for any slot, but only a slot in the game moves; the
// native test game moves a client by its command and stamps its time.
TEST_F(ServerTest, ABotCommandMovesOnlyAnActiveSlot) {
    ASSERT_EQ(Map(), "");
    ASSERT_NE(gvm, nullptr);
    ASSERT_NE(svs.clients[0].state, CS_ACTIVE);
    static userCommand_t cmd;
    cmd = {};
    cmd.time = 1234;
    // A native module passes host addresses, so the pointer goes in as it is, without an offset
    // into a data segment.
    int64_t args[4] = {211, 0, (int64_t)(intptr_t)&cmd, 0};
    const int before = SV_GameClientState(0)->commandTime;
    EXPECT_EQ(DropOf([&] { SV_GameTrapDispatch(args); }), "");
    EXPECT_EQ(svs.clients[0].lastUsercmd.time, 1234);
    EXPECT_EQ(SV_GameClientState(0)->commandTime, before);

    // The slot is made active by hand, with no client behind it. A new time of 1235 tells this
    // command from the stored 1234, and the slot is set back to free afterwards.
    svs.clients[0].state = CS_ACTIVE;
    cmd.time = 1235;
    EXPECT_EQ(DropOf([&] { SV_GameTrapDispatch(args); }), "");
    EXPECT_EQ(SV_GameClientState(0)->commandTime, 1235);
    svs.clients[0].state = CS_FREE;
}
