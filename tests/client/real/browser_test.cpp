// The server browser and the interface's server lists: master replies, pings, status queries, the local
// scan, the list calls with good and bad arguments, and the server cache file.
#include "cl_fixture.h"
#include "client/cl_browser.h"
#include "client/cl_public.h"

#include "vm/vm_public.h"

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace cltest;
using namespace std::string_literals;

namespace {

// A text that does not parse is a plain failure, not a fatal one, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
netAddress_t Addr(const char *text) {
    netAddress_t a;
    EXPECT_NE(NET_ParseAddress(text, &a, ADDR_EITHER_FAMILY), 0) << text;
    return a;
}

// Every datagram the client sends, kept off the sockets.
struct sentPacket_t {
    netAddress_t to;
    std::string data;
};
// The list outlives a single test, so the fixture's SetUp has to clear it before the send hook is
// installed.
std::vector<sentPacket_t> &Sent() {
    static std::vector<sentPacket_t> sent;
    return sent;
}
// Installed as the send hook. The bytes are copied by length, so zeros inside a datagram are kept
// and the caller's buffer may be reused afterwards.
bool KeepSend(int length, const void *data, const netAddress_t *to) {
    Sent().push_back({*to, std::string((const char *)data, (size_t)length)});
    return true;
}

// A connectionless packet: the mark, then the bytes.
void Deliver(const netAddress_t &from, const std::string &body) {
    // The buffer is not cleared between packets, so bytes of an earlier, longer packet may lie
    // behind the current one. Only m.size tells the parser where the packet ends, which is what
    // the cases with cut entries depend on.
    static uint8_t buffer[NET_RECV_BUFFER_BYTES];
    std::string packet = std::string(4, '\xff') + body;
    // Stops before the copy could run past the static buffer.
    ASSERT_LE(packet.size(), sizeof(buffer));
    memcpy(buffer, packet.data(), packet.size());
    msg_t m;
    // The message is set up with the whole buffer as its capacity; the real length has to be set
    // afterwards.
    MSG_Setup(&m, buffer, sizeof(buffer));
    m.size = (int)packet.size();
    CL_HandlePacket(&from, &m);
}

// An IPv4 entry of a master reply takes seven bytes: the backslash, four address bytes and the
// port with its high byte first. Port 27960 is 109 * 256 + 56, so it is sent as 109, 56.
std::string Entry4(int a, int b, int c, int d, int port) {
    std::string e = "\\";
    e += (char)a;
    e += (char)b;
    e += (char)c;
    e += (char)d;
    e += (char)(port >> 8);
    e += (char)(port & 255);
    return e;
}

// An IPv6 entry takes 19 bytes: a slash instead of the backslash, sixteen address bytes and the
// port with its high byte first. The address is 2001:: with the given last byte, so 1 reads back
// as 2001::1.
std::string Entry6(int last, int port) {
    std::string e = "/";
    std::string ip(16, '\0');
    ip[0] = (char)0x20;
    ip[1] = (char)0x01;
    ip[15] = (char)last;
    e += ip;
    e += (char)(port >> 8);
    e += (char)(port & 255);
    return e;
}

// Entry i of a large list: 10.x.y.z, all different.
std::string EntryNumber(int i) { return Entry4(10, (i >> 16) & 255, (i >> 8) & 255, i & 255, 27960); }

serverLists_t &L() { return browserLists; }

class Browser : public ClientTest {
  protected:
    netAddress_t master1, master2;
    void SetUp() override {
        ClientTest::SetUp();
        CL_ClearBrowser();
        // Leaves every count and ping at 0. An entry in use therefore goes through
        // CL_ResetServerEntry first, which gives it the ping of -1 that means not pinged yet.
        memset((void *)&browserLists, 0, sizeof(browserLists));
        netHooks.numericOnly = true;
        Sent().clear();
        netHooks.send = KeepSend;
        Cvar_Assign("sv_master1", "127.0.0.1:27950");
        // Given without a port, so that the tests also cover the default one: requests to this
        // master go to port 27900, as master2 below expects.
        Cvar_Assign("sv_master2", "127.0.0.2");
        master1 = Addr("127.0.0.1:27950");
        master2 = Addr("127.0.0.2:27900");
    }
    void TearDown() override {
        // The hooks are taken out before the base class shuts the client down, in the reverse
        // order of SetUp.
        netHooks.send = nullptr;
        netHooks.numericOnly = false;
        ClientTest::TearDown();
    }
    // The newline ends the command, so that texts added one after the other stay separate lines in
    // the buffer.
    void Run(const char *line) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
        Cbuf_Run();
    }
    // Counts the datagrams to one address whose bytes after the four-byte mark are exactly this
    // text. The list is not cleared within a test, so the counts add up over all commands run so
    // far.
    int SentTo(const netAddress_t &to, const std::string &text) {
        int n = 0;
        for (const sentPacket_t &p : Sent())
            n += NET_SameAddress(&p.to, &to) && p.data == std::string(4, '\xff') + text ? 1 : 0;
        return n;
    }
};

// -- master lists -------------------------------------------------------------------------

TEST_F(Browser, GlobalServersAsksEachMasterAndTwoMastersListingOneServerAddItOnce) {
    StartCapture();
    Run("globalservers 0 68 full empty");
    std::string out = StopCapture();
    EXPECT_NE(out.find("Requesting servers from 127.0.0.1:27950 (127.0.0.1:27950)...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Requesting servers from 127.0.0.2 (127.0.0.2:27900)...\n"), std::string::npos) << out;
    EXPECT_EQ(SentTo(master1, "getservers 68 full empty"), 1);
    EXPECT_EQ(SentTo(master2, "getservers 68 full empty"), 1);
    // -1 means that masters were asked and no list has arrived yet; 0 would be an empty list.
    EXPECT_EQ(L().numGlobalServers, -1);
    EXPECT_EQ(L().pingSource, 2);

    StartCapture();
    Deliver(master1, "getserversResponse" + Entry4(1, 2, 3, 4, 27960) + Entry4(1, 2, 3, 5, 27961) +
                         Entry4(1, 2, 3, 4, 27960) + "\\EOT\0\0\0"s);
    Deliver(master2, "getserversResponse" + Entry4(1, 2, 3, 5, 27961) + Entry4(1, 2, 3, 6, 27962) + "\\EOT\0\0\0"s);
    out = StopCapture();
    EXPECT_NE(out.find("getserversResponse:  3 servers parsed (total 2)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("getserversResponse:  2 servers parsed (total 3)\n"), std::string::npos) << out;
    // Each server found is listed once, as it joins the list.
    for (const char *listed : {"  1.2.3.4:27960\n", "  1.2.3.5:27961\n", "  1.2.3.6:27962\n"}) {
        size_t at = out.find(listed);
        EXPECT_NE(at, std::string::npos) << listed << out;
        EXPECT_EQ(out.find(listed, at + 1), std::string::npos) << listed << out;
    }
    ASSERT_EQ(L().numGlobalServers, 3);
    // Entries keep the order in which they first arrived, across both replies.
    EXPECT_STREQ(NET_AddressText(&L().globalServers[0].address), "1.2.3.4:27960");
    EXPECT_STREQ(NET_AddressText(&L().globalServers[1].address), "1.2.3.5:27961");
    EXPECT_STREQ(NET_AddressText(&L().globalServers[2].address), "1.2.3.6:27962");
    EXPECT_EQ(L().globalServers[2].ping, -1);
}

// Without arguments every master is asked for servers of the client's own protocol; with a master
// number alone, that master.
TEST_F(Browser, GlobalServersAloneAsksEveryMasterForTheClientsProtocol) {
    const std::string own = "getservers " + std::to_string(Cvar_IntValue("protocol"));
    Run("globalservers");
    EXPECT_EQ(SentTo(master1, own), 1);
    EXPECT_EQ(SentTo(master2, own), 1);
    // The counts include the first command: master 1 stays at one request while master 2 reaches
    // its second.
    Run("globalservers 2");
    EXPECT_EQ(SentTo(master1, own), 1);
    EXPECT_EQ(SentTo(master2, own), 2);
}

// A reply counts only if it comes from the address and port of a master asked in the current
// round; anything else leaves the count as it was.
TEST_F(Browser, ListsFromHostsNotAskedOrAfterTheCacheReplacedTheListAreIgnored) {
    netAddress_t stranger = Addr("127.0.0.9:27950"), otherPort = Addr("127.0.0.1:27951");
    Deliver(master1, "getserversResponse" + Entry4(1, 2, 3, 4, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, 0) << "nothing asked yet";
    Run("globalservers 1 68");
    // One has the right port on another host, the other the right host with another port. Neither
    // is enough.
    for (const netAddress_t &from : {stranger, otherPort})
        Deliver(from, "getserversResponse" + Entry4(1, 2, 3, 4, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, -1);
    Deliver(master1, "getserversResponse" + Entry4(1, 2, 3, 4, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, 1);
    // With its address emptied, master 1 is skipped by the next round, so having been asked in the
    // previous round no longer helps it.
    Cvar_Assign("sv_master1", "");
    Run("globalservers 0 68");
    Deliver(master1, "getserversResponse" + Entry4(1, 2, 3, 5, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, -1) << "a new round over the masters left master 1 out";
    Deliver(master2, "getserversResponse" + Entry4(1, 2, 3, 5, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, 1);
    int64_t r = 0;
    // Sixteen zero words serve as the argument record; the temporary vector lives until the call
    // has returned. The count goes from 1 to 0, not to the -1 of a list still awaited.
    ASSERT_TRUE(CL_UIServerCall(UITRAP_LIST_LOAD_CACHE, std::vector<int64_t>(16).data(), &r));
    Deliver(master1, "getserversResponse" + Entry4(1, 2, 3, 5, 1) + "\\");
    EXPECT_EQ(L().numGlobalServers, 0) << "the loaded list does not wait for a master";
}

// One reply body and the addresses it must yield. The flag selects the extended command word,
// under which IPv6 entries are accepted.
struct masterCase_t {
    const char *what;
    bool extended;
    std::string body; // after the command word
    std::vector<std::string> expected;
};

TEST_F(Browser, MasterRepliesStopAtTheFirstBadEntryAndKeepWhatWasRead) {
    const std::vector<masterCase_t> cases = {
        {"plain", false, Entry4(1, 2, 3, 4, 27960) + "\\EOT\0\0\0"s, {"1.2.3.4:27960"}},
        {"leading junk before the first entry", false, "xyz" + Entry4(9, 9, 9, 9, 1) + "\\", {"9.9.9.9:1"}},
        {"last entry without a delimiter after it", false, Entry4(1, 1, 1, 1, 1) + Entry4(2, 2, 2, 2, 2),
         {"1.1.1.1:1"}},
        {"cut inside an entry", false, Entry4(1, 1, 1, 1, 1) + Entry4(2, 2, 2, 2, 2).substr(0, 4), {"1.1.1.1:1"}},
        {"a bad delimiter stops", false, Entry4(1, 1, 1, 1, 1) + "x" + Entry4(2, 2, 2, 2, 2) + "\\", {}},
        {"extended with IPv6 entries", true, Entry6(1, 27960) + Entry4(3, 3, 3, 3, 3) + Entry6(2, 5) + "\\",
         {"[2001::1]:27960", "3.3.3.3:3", "[2001::2]:5"}},
        {"IPv6 entries stop a plain reply", false, Entry4(3, 3, 3, 3, 3) + Entry6(1, 27960) + "\\", {"3.3.3.3:3"}},
        {"an IPv6 entry cut short", true, Entry6(1, 1) + Entry6(2, 2).substr(0, 10), {"[2001::1]:1"}},
        {"empty", false, "", {}},
    };
    for (const masterCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        // Asking again sets the count back to -1, so each case starts from an awaited list and
        // even an empty reply shows as a change to 0.
        Run("globalservers 1 68");
        Deliver(master1, (c.extended ? "getserversExtResponse" : "getserversResponse") + c.body);
        ASSERT_EQ(L().numGlobalServers, (int)c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(NET_AddressText(&L().globalServers[i].address), c.expected[i]);
    }
}

// Servers beyond the 4096 places of the global list are not dropped: their addresses go to a
// queue, from which they replace listed servers that do not answer a ping.
TEST_F(Browser, FiveThousandServersFillTheListAndQueueTheRestForSilentEntries) {
    Run("globalservers 1 68");
    std::string big;
    for (int i = 0; i < 300; i++)
        big += EntryNumber(i);
    Deliver(master1, "getserversResponse" + big + "\\");
    EXPECT_EQ(L().numGlobalServers, 256) << "at most 256 entries a packet";
    Run("globalservers 1 68");
    StartCapture();
    // Twenty packets of 250 entries each, so that the limit of 256 a packet does not cut them.
    for (int first = 0; first < 5000; first += 250) {
        std::string body;
        for (int i = first; i < first + 250; i++)
            body += EntryNumber(i);
        Deliver(master1, "getserversResponse" + body + "\\");
    }
    std::string out = StopCapture();
    // The printed total covers the list and the queue together: 4096 + 904 = 5000.
    EXPECT_NE(out.find("getserversResponse:250 servers parsed (total 5000)\n"), std::string::npos) << out;
    EXPECT_EQ(L().numGlobalServers, 4096);
    EXPECT_EQ(L().numGlobalAddresses, 904);
    // A visible entry whose ping got no answer takes the last queued address.
    L().globalServers[7].visible = 1;
    // A ping of 0 means the server was pinged and has not answered; -1 would mean it is yet to be
    // pinged.
    L().globalServers[7].ping = 0;
    // The entry is refilled in this call and pinged in a later one, so nothing is outstanding and
    // the result is false.
    EXPECT_FALSE(CL_PingVisibleServers(SERVERSRC_GLOBAL2)) << "nothing sent yet for the new entry";
    EXPECT_EQ(L().numGlobalAddresses, 903);
    // Entry 4999 is 19 * 256 + 135, hence 10.0.19.135. The queue is emptied from its end, so this
    // address is the first to leave it.
    netAddress_t last = Addr("10.0.19.135:27960"); // entry 4999
    EXPECT_TRUE(NET_SameAddress(&L().globalServers[7].address, &last));
    EXPECT_EQ(L().globalServers[7].ping, -1);
    // Only the server behind the entry changes; the flag saying that the interface shows this row
    // has to survive.
    EXPECT_EQ(L().globalServers[7].visible, 1);
}

// Each command fails for its own reason. 6 is out of range and next is no number, so both print
// the usage; 0 finds no master with an address, 3 finds its own empty, and in the end 3 has a text
// that does not resolve. None of them may send a packet.
TEST_F(Browser, GlobalServersUsageAndMissingMasters) {
    Cvar_Assign("sv_master1", "");
    Cvar_Assign("sv_master2", "");
    StartCapture();
    Run("globalservers 6 68");
    Run("globalservers next 68");
    Run("globalservers 0 68");
    Run("globalservers 3 68");
    Cvar_Assign("sv_master3", "no such host name");
    Run("globalservers 3 68");
    std::string out = StopCapture();
    EXPECT_NE(out.find("usage: globalservers [master# 0-5] [protocol] [keywords]\n"), std::string::npos);
    EXPECT_NE(out.find("CL_GlobalServers_f: Error: No master server addresses.\n"), std::string::npos);
    EXPECT_NE(out.find("CL_GlobalServers_f: Error: No master server address given.\n"), std::string::npos);
    EXPECT_NE(out.find("CL_GlobalServers_f: Error: could not resolve address of master no such host name\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Browser, AnIPv6MasterGetsTheExtendedRequest) {
    Cvar_Assign("sv_master4", "[::1]:27950");
    Cvar_Assign("net_enabled", "3");
    Run("globalservers 4 71 full");
    netAddress_t m = Addr("[::1]:27950");
    // Only net_enabled differs between the two requests: 2 adds the word ipv6 after the protocol,
    // 3 does not. Both go out as getserversExt because the master's address is an IPv6 one.
    Cvar_Assign("net_enabled", "2");
    Run("globalservers 4 71 full");
    EXPECT_EQ(SentTo(m, "getserversExt Vantor 71 full"), 1);
    EXPECT_EQ(SentTo(m, "getserversExt Vantor 71 ipv6 full"), 1);
}

// -- pings -----------------------------------------------------------------------------------

TEST_F(Browser, APingAnswerFillsTheSlotAndEveryListedEntryOfThatAddress) {
    netAddress_t server = Addr("127.0.0.5:27960");
    L().numFavoriteServers = 1;
    // A reset entry has a ping of -1, so the 0 found after the command shows that pinging an
    // address also marks the listed entries with that address as waiting.
    CL_ResetServerEntry(&L().favoriteServers[0], &server);
    // No port is given; the request goes to 27960, and the answer must come from there to match
    // the slot.
    Run("ping 127.0.0.5");
    EXPECT_EQ(SentTo(server, "getinfo xxx"), 1);
    EXPECT_EQ(CL_PingSlotsInUse(), 1);
    EXPECT_EQ(L().favoriteServers[0].ping, 0);
    Deliver(server, "infoResponse\n\\protocol\\70\\hostname\\old");
    char text[64];
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int ping = -1;
    CL_PingResult(0, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "127.0.0.5:27960");
    EXPECT_EQ(ping, 0) << "protocol 70 is not answered";
    Deliver(server, "infoResponse\n\\protocol\\71\\hostname\\A very long host name of forty characters\\mapname\\"
                    "arena7\\clients\\3\\sv_maxclients\\16\\gametype\\4\\g_needpass\\1\\bots\\2");
    CL_PingResult(0, text, sizeof(text), &ping);
    // An answer within the same millisecond still counts as 1, because 0 is taken to mean no
    // answer yet.
    EXPECT_GE(ping, 1);
    char info[MAX_INFO_STRING];
    CL_PingInfoText(0, info, sizeof(info));
    // The server did not send this key; the client adds it to the stored text when the answer
    // arrives.
    EXPECT_STREQ(Info_ValueForKey(info, "nettype"), "1");
    const serverEntry_t &e = L().favoriteServers[0];
    // The name is cut to 31 characters and the closing zero, the 32 bytes of the field, and so
    // ends in the space after forty.
    EXPECT_STREQ(e.hostName, "A very long host name of forty ");
    EXPECT_STREQ(e.mapName, "arena7");
    EXPECT_EQ(e.clients, 3);
    EXPECT_EQ(e.maxClients, 16);
    EXPECT_EQ(e.gameType, 4);
    EXPECT_EQ(e.needPassword, 1);
    EXPECT_EQ(e.bots, 2);
    EXPECT_EQ(e.netType, 1);
    EXPECT_EQ(e.ping, ping);
    CL_PingSlotClear(0);
    EXPECT_EQ(CL_PingSlotsInUse(), 0);
    CL_PingInfoText(0, info, sizeof(info));
    EXPECT_STREQ(info, "");
}

// There are 32 slots. The 33rd ping takes slot 0, the oldest, while slot 1 keeps the second
// server. Slot numbers outside 0 to 31 give an empty text.
TEST_F(Browser, PingingThirtyThreeServersReusesTheSlotThatWaitedLongest) {
    for (int i = 0; i < 33; i++)
        Run(Com_FormatTemp("ping 127.0.1.%d:%d", i + 1, 27960 + i));
    EXPECT_EQ(CL_PingSlotsInUse(), 32);
    char text[64];
    int ping;
    CL_PingResult(0, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "127.0.1.33:27992");
    CL_PingResult(1, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "127.0.1.2:27961");
    CL_PingResult(32, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "");
    CL_PingResult(-1, text, sizeof(text), &ping);
    EXPECT_STREQ(text, "");
    StartCapture();
    Run("ping");
    Run("ping -5 127.0.0.1");
    std::string out = StopCapture();
    EXPECT_NE(out.find("usage: ping [-4|-6] <server>\n"), std::string::npos);
    EXPECT_NE(out.find("warning: only -4 or -6 as address type understood.\n"), std::string::npos) << out;
}

// Three entries cover the choices: the first is visible and not pinged, the second is not visible,
// the third is visible but already has a ping of 40. Only the first may be sent a request.
TEST_F(Browser, PingingVisibleEntriesSendsOnlyToThoseNotYetPinged) {
    netAddress_t a = Addr("127.0.0.5:1"), b = Addr("127.0.0.6:2"), c = Addr("127.0.0.7:3");
    L().numLocalServers = 3;
    CL_ResetServerEntry(&L().localServers[0], &a);
    CL_ResetServerEntry(&L().localServers[1], &b);
    CL_ResetServerEntry(&L().localServers[2], &c);
    L().localServers[0].visible = 1;
    L().localServers[2].visible = 1;
    L().localServers[2].ping = 40;
    EXPECT_FALSE(CL_PingVisibleServers(SERVERSRC_GLOBAL));
    EXPECT_FALSE(CL_PingVisibleServers(4));
    EXPECT_FALSE(CL_PingVisibleServers(-1));
    EXPECT_TRUE(CL_PingVisibleServers(SERVERSRC_LOCAL));
    // The result is true again although no second request goes out: an address that already has a
    // slot is not pinged twice, but it is still outstanding.
    EXPECT_TRUE(CL_PingVisibleServers(SERVERSRC_LOCAL)) << "still waiting";
    EXPECT_EQ(SentTo(a, "getinfo xxx"), 1) << "one slot per address";
    EXPECT_EQ(SentTo(b, "getinfo xxx"), 0);
    EXPECT_EQ(SentTo(c, "getinfo xxx"), 0);
    Deliver(a, "infoResponse\n\\protocol\\68\\hostname\\lan");
    // The call that collects a finished slot also returns true and frees it. Only the next call,
    // with nothing left to ping or collect, returns false, so the interface can repeat the call
    // until then.
    EXPECT_TRUE(CL_PingVisibleServers(SERVERSRC_LOCAL)) << "a result was collected";
    EXPECT_EQ(CL_PingSlotsInUse(), 0);
    EXPECT_GE(L().localServers[0].ping, 1);
    EXPECT_STREQ(L().localServers[0].hostName, "lan");
    EXPECT_FALSE(CL_PingVisibleServers(SERVERSRC_LOCAL));
}

// -- the local network ------------------------------------------------------------------------

TEST_F(Browser, TheLocalScanBroadcastsAndMulticastsTwiceOnFourPortsAndListsTheAnswers) {
    // Two values set by hand in an unused record show what a scan does to the list: it clears the
    // records but carries over their visible flags.
    L().localServers[3].visible = 1;
    L().localServers[3].clients = 9;
    StartCapture();
    Run("localservers");
    std::string out = StopCapture();
    EXPECT_NE(out.find("Scanning for servers on the local network...\n"), std::string::npos);
    // Two rounds over four ports, with a broadcast and a multicast each: 2 * 4 * 2 = 16.
    ASSERT_EQ(Sent().size(), 16u);
    for (size_t i = 0; i < Sent().size(); i++) {
        const sentPacket_t &p = Sent()[i];
        EXPECT_EQ(p.data, std::string(4, '\xff') + "getinfo xxx");
        EXPECT_EQ(p.to.type, i % 2 ? ADDR_MULTICAST6 : ADDR_BROADCAST);
        // Packets come in pairs on one port, so i / 2 counts the pairs and % 4 starts the ports
        // again for the second round: packets 6 and 7 go to 27963, packets 8 and 9 to 27960. The
        // address holds the port in network byte order.
        EXPECT_EQ(ntohs(p.to.port), 27960 + (int)(i / 2) % 4);
    }
    EXPECT_EQ(L().localServers[3].visible, 1);
    EXPECT_EQ(L().localServers[3].clients, 0);

    netAddress_t a = Addr("127.0.0.5:27960");
    StartCapture();
    // A second text behind the zero byte is printed after the sender's address. The s suffix makes
    // the first part a std::string, so that the zero character can be appended.
    Deliver(a, "infoResponse\n\\protocol\\68\\hostname\\lan"s + '\0' + "hello there\n");
    Deliver(a, "infoResponse\n\\protocol\\68\\hostname\\lan");
    out = StopCapture();
    EXPECT_NE(out.find("127.0.0.5:27960: hello there\n"), std::string::npos) << out;
    EXPECT_EQ(L().numLocalServers, 1);
    EXPECT_EQ(L().localServers[0].ping, -1);
    // 139 more addresses after the first make 140 answers for 128 places; the surplus is dropped.
    for (int i = 1; i < 140; i++)
        Deliver(Addr(Com_FormatTemp("127.0.2.%d:27960", i)), "infoResponse\n\\protocol\\68");
    EXPECT_EQ(L().numLocalServers, 128);
    // The count is set to 0 as well, so that a full list cannot be the reason why the answer is
    // ignored.
    L().pingSource = SERVERSRC_GLOBAL2;
    L().numLocalServers = 0;
    Deliver(a, "infoResponse\n\\protocol\\68");
    EXPECT_EQ(L().numLocalServers, 0) << "answers join the local list only while it is pinged";
}

// A server answering the local scan is named on the console with its map and players.
TEST_F(Browser, TheLocalScanNamesEachServerThatAnswers) {
    Run("localservers");
    StartCapture();
    Deliver(Addr("127.0.0.6:27960"),
            "infoResponse\n\\protocol\\71\\hostname\\^1Red LAN\\mapname\\svtest\\clients\\2\\sv_maxclients\\8");
    // This address is already in the list, so its second answer prints nothing.
    Deliver(Addr("127.0.0.6:27960"), "infoResponse\n\\protocol\\71\\hostname\\^1Red LAN");
    // Without a name, a map or player counts the line is still printed, with empty texts and
    // zeros. The ^7 after the name ends any colour the name has set.
    Deliver(Addr("127.0.0.7:27961"), "infoResponse\n\\protocol\\71");
    std::string out = StopCapture();
    EXPECT_NE(out.find("127.0.0.6:27960: ^1Red LAN^7, map svtest, 2/8 players\n"), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.0.7:27961: ^7, map , 0/0 players\n"), std::string::npos) << out;
    // Searches again from just behind the first match.
    EXPECT_EQ(out.find("127.0.0.6:27960", out.find("127.0.0.6:27960") + 1), std::string::npos) << "once each";
}

// -- status queries ----------------------------------------------------------------------------

TEST_F(Browser, ServerStatusPrintsTheSettingsAndThePlayers) {
    netAddress_t s = Addr("127.0.0.5:27960");
    StartCapture();
    Run("serverstatus");
    Run("serverstatus 127.0.0.5");
    // The first line after the command word holds the settings as key and value pairs; each
    // further line is a player with score, ping and quoted name. The second player has no name and
    // is printed as unknown.
    Deliver(s, "statusResponse\n\\sv_hostname\\box\\mapname\\lvl01\n12 30 \"Player one\"\n7 999\n");
    std::string out = StopCapture();
    EXPECT_NE(out.find("Not connected to a server.\nusage: serverstatus [-4|-6] <server>\n"), std::string::npos);
    EXPECT_EQ(SentTo(s, "getstatus"), 1);
    // Keys are padded to 24 columns: sv_hostname has 11 characters and gets 13 spaces, mapname has
    // 7 and gets 17.
    EXPECT_NE(out.find("Server settings:\nsv_hostname" + std::string(13, ' ') + "box\nmapname" + std::string(17, ' ') +
                       "lvl01\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nPlayers:\nnum: score: ping: name:\n0    12     30    \"Player one\"\n"
                       "1    7      999   unknown\n"),
              std::string::npos)
        << out;
    // The printed answer was handed out: a query of the interface for another server may take the slot.
    char text[256];
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 1);
    // The interface gets the same answer on one line: an extra backslash separates the settings
    // from the players, and each line break becomes a backslash.
    EXPECT_STREQ(text, "\\sv_hostname\\box\\mapname\\lvl01\\\\12 30 \"Player one\"\\7 999\\");
}

// The call is made to be repeated: it returns 0 while the query is under way and 1 once the answer
// has been written to the buffer. A null address makes all slots forget their queries.
TEST_F(Browser, TheInterfacesStatusQueryResendsAndDeliversOnce) {
    netAddress_t s = Addr("127.0.0.5:27960");
    char text[256] = "untouched";
    // Long enough that the repeated calls below cannot reach it and send a second request.
    Cvar_Assign("cl_serverStatusResendTime", "100000");
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 0);
    EXPECT_TRUE(Sent().empty()) << "every slot waits for an answer not handed out yet";
    // Frees the slots, without which the next query would find none and send nothing.
    EXPECT_EQ(CL_AskServerStatus(nullptr, text, sizeof(text)), 0);
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 0);
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 0);
    EXPECT_EQ(SentTo(s, "getstatus"), 1) << "no resend within the resend time";
    // An answer from an address that was not asked is ignored, so the query stays open.
    Deliver(Addr("127.0.0.6:27960"), "statusResponse\n\\a\\b\n");
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 0);
    StartCapture();
    Deliver(s, "statusResponse\n\\a\\b\n1 2 \"x\"\n");
    EXPECT_EQ(StopCapture(), "") << "a query of the interface prints nothing";
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "\\a\\b\\\\1 2 \"x\"\\");
    EXPECT_EQ(CL_AskServerStatus("not an address", text, sizeof(text)), 0);
    EXPECT_EQ(CL_AskServerStatus(nullptr, text, sizeof(text)), 0);
    // This answer arrives after the slots were reset, so it matches no query and is dropped.
    Deliver(s, "statusResponse\n\\c\\d\n");
    EXPECT_EQ(CL_AskServerStatus("127.0.0.5", text, sizeof(text)), 0) << "every slot forgot its address";
}

// -- the interface's calls ---------------------------------------------------------------------

// A running bytecode interface as far as the argument checks see one: a slot record over a segment of
// our own. The error path stops the modules, so cl_running is off while the calls run and the slot is
// put back after each drop.
class ServerCalls : public Browser {
  protected:
    // A power of two, so that SEGMENT - 1 has all its low bits set and can serve as the address
    // mask: 65536 - 1 is 0xFFFF.
    static constexpr uint32_t SEGMENT = 65536;
    std::vector<uint8_t> segment = std::vector<uint8_t>(SEGMENT);
    void SetUp() override {
        Browser::SetUp();
        // The real interface has to be stopped before Install overwrites its slot record.
        CL_StopUI();
        Cvar_Assign("cl_running", "0");
        Install();
    }
    void TearDown() override {
        // The record points into this fixture's memory, so it is wiped before the base class shuts
        // the client down and before the vector is destroyed.
        memset((void *)VM_SlotAt(VM_SLOT_UI), 0, sizeof(vmSlot_t));
        Cvar_Assign("cl_running", "1");
        Browser::TearDown();
    }
    // Can be repeated at any time: it rewrites only the record, so texts already put into the
    // segment stay there.
    void Install() {
        vmSlot_t *vm = VM_SlotAt(VM_SLOT_UI);
        memset((void *)vm, 0, sizeof(*vm));
        vm->name = "ui";
        vm->index = VM_SLOT_UI;
        // Points straight into the vector, which therefore must not be resized while the record is
        // in use.
        vm->dataBase = segment.data();
        vm->dataMask = SEGMENT - 1;
        vm->dataAlloc = (int32_t)SEGMENT;
        vm->hiddenCvarMask = CVAR_HIDDEN_FROM_VM;
    }
    // Writes a text into the segment at address.
    int64_t Put(int64_t address, const char *text) {
        // Copies the closing zero too. Nothing checks the address, so the caller has to leave room
        // for the text before the segment's end.
        memcpy(segment.data() + address, text, strlen(text) + 1);
        return address;
    }
    const char *At(int64_t address) { return (const char *)segment.data() + address; }
    // The call's result, or the drop it raised in *drop; handled false shows as "not ours".
    int64_t Call(int64_t number, const std::vector<int64_t> &arguments, std::string *drop = nullptr) {
        // Word 0 holds the call number and the arguments start at word 1, so there is room for
        // fifteen. Those not given read as zero.
        int64_t a[16] = {number};
        int i = 1;
        for (int64_t v : arguments)
            a[i++] = v;
        // A value none of the tests expects, so a handled call that sets no result does not pass
        // by chance.
        int64_t result = -12345;
        bool handled = true;
        std::string d = DropOf([&] { handled = CL_UIServerCall(number, a, &result); });
        // A drop stops the modules and takes the slot record with it; without a new one the next
        // call would have no segment to check against.
        if (!d.empty())
            Install();
        // A test that passes no string expects no drop, so one that happens fails the test here.
        if (drop)
            *drop = d;
        else
            EXPECT_EQ(d, "") << "call " << number;
        return handled ? result : -999;
    }
};

// These addresses are not 0, which the calls treat as null, and lie far enough apart for 1024
// bytes at BUF to end before TEXT. INT is a multiple of 4, as an int needs.
constexpr int64_t BUF = 4096;   // a text buffer in the segment
constexpr int64_t TEXT = 8192;  // a text argument
constexpr int64_t TEXT2 = 9216; // another
constexpr int64_t INT = 12288;  // an int out

TEST_F(ServerCalls, OtherNumbersAreLeftToTheDispatcher) {
    for (int n : {0, 12, 45, 50, 64, 75, 80, 81, 86, 89, 90, 700})
        EXPECT_EQ(Call(n, {1, 2, 3, 4}), -999) << n;
}

// One call and the text of the drop it must raise; an empty text means that it must pass.
struct badCall_t {
    const char *what;
    int number;
    std::vector<int64_t> args;
    const char *drop;
};

TEST_F(ServerCalls, BuffersOutsideTheSegmentAreRefusedBeforeAnythingHappens) {
    const char *BYPASS = "program tried to bypass data segment bounds";
    // Eight bytes before the end: the address itself lies inside the segment, but the 16 or more
    // bytes asked for do not.
    const int64_t END = SEGMENT - 8;
    L().numLocalServers = 1;
    // The bounds are checked before the alignment: SEGMENT - 2 is misaligned as well, yet the drop
    // names the bounds. 0x7FFFFFF0 + 64 is more than a signed 32-bit number holds and is still
    // refused. A size of 0xFFFFFFFF, -1 as a 32-bit number, raises no drop.
    const std::vector<badCall_t> cases = {
        {"ping result text past the end", UITRAP_PING_RESULT, {0, END, 64, INT}, BYPASS},
        {"ping result text at null", UITRAP_PING_RESULT, {0, 0, 64, INT}, "ui system call with a null pointer"},
        {"ping result with a misaligned ping", UITRAP_PING_RESULT, {0, BUF, 64, INT + 1},
         "ui system call with a misaligned record"},
        {"ping result with the ping past the end", UITRAP_PING_RESULT, {0, BUF, 64, SEGMENT - 2}, BYPASS},
        {"ping info past the end", UITRAP_PING_INFO, {0, END, 16}, BYPASS},
        {"ping info with a negative size that wraps", UITRAP_PING_INFO, {0, BUF, 0xFFFFFFFFll}, ""},
        {"server status past the end", UITRAP_SERVER_STATUS, {TEXT, END, 100}, BYPASS},
        {"address text past the end", UITRAP_LIST_ADDRESS, {0, 0, END, 64}, BYPASS},
        {"address text far past the end", UITRAP_LIST_ADDRESS, {0, 0, 0x7FFFFFF0, 64}, BYPASS},
        {"info text past the end", UITRAP_LIST_INFO, {0, 0, END, 1024}, BYPASS},
        {"info text at null", UITRAP_LIST_INFO, {0, 0, 0, 1024}, "ui system call with a null pointer"},
        {"unterminated name", UITRAP_LIST_ADD, {3, SEGMENT - 4, TEXT}, "ui system call with an unterminated string"},
    };
    // Fills the last four bytes without a zero, so that a text starting there runs to the end of
    // the segment.
    memset(segment.data() + SEGMENT - 4, 'x', 4);
    Put(TEXT, "127.0.0.5");
    for (const badCall_t &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t a[16] = {c.number};
        for (size_t i = 0; i < c.args.size(); i++)
            a[i + 1] = c.args[i];
        std::string d = DropOf([&] {
            int64_t r;
            CL_UIServerCall(c.number, a, &r);
        });
        Install();
        EXPECT_EQ(d, c.drop);
    }
    // The add call with the unterminated name was refused before it touched the favourites.
    EXPECT_EQ(L().numFavoriteServers, 0);
    EXPECT_EQ(Sent().size(), 0u) << "no status query went out";
}

// One call with its result. Calls that only write text return 0, so for those the text at BUF is
// the real check.
struct listCase_t {
    const char *what;
    int number;
    std::vector<int64_t> args;
    int64_t result;
    const char *text; // expected at BUF, or null for not checked
};

// Indexes are checked against a list's capacity, 128 or 4096, and not against its count: entry 100
// of a list of three can be read, entry 128 cannot. Sources 1 and 2 both name the global list.
TEST_F(ServerCalls, ListCallsOnEverySourceAndIndex) {
    netAddress_t a = Addr("127.0.0.5:1"), b = Addr("[::1]:2");
    L().numLocalServers = 3;
    // All 128 records get a valid address, since the cases also read beyond the count of 3.
    for (int i = 0; i < 128; i++)
        CL_ResetServerEntry(&L().localServers[i], &a);
    L().localServers[1].address = b;
    V_strncpyz(L().localServers[1].hostName, "Second", 32);
    V_strncpyz(L().localServers[1].mapName, "LVL01", 32);
    V_strncpyz(L().localServers[2].mapName, "lvl01", 32);
    L().localServers[1].ping = 50;
    L().localServers[2].ping = 20;
    L().localServers[100].ping = 77;
    V_strncpyz(L().localServers[100].hostName, "beyond", 32);
    L().numGlobalServers = 2;
    L().globalServers[1].address = a;
    L().globalServers[1].clients = 5;
    L().numFavoriteServers = 1;
    // A comparison takes the source, the sort key, the direction and two indexes. Pings 50 and 20
    // give 1, and -1 with the direction reversed; host and map names are compared as text, the
    // latter without regard to case. An index, list or key that does not exist makes the two
    // entries equal. A size of 4 leaves room for 127 and the closing zero.
    const std::vector<listCase_t> cases = {
        {"count local", UITRAP_LIST_COUNT, {0}, 3, nullptr},
        {"count global", UITRAP_LIST_COUNT, {1}, 2, nullptr},
        {"count global again", UITRAP_LIST_COUNT, {2}, 2, nullptr},
        {"count favourites", UITRAP_LIST_COUNT, {3}, 1, nullptr},
        {"count of no list", UITRAP_LIST_COUNT, {4}, 0, nullptr},
        {"count of a negative source", UITRAP_LIST_COUNT, {-1}, 0, nullptr},
        {"address", UITRAP_LIST_ADDRESS, {0, 1, BUF, 64}, 0, "[::1]:2"},
        {"address cut to the size", UITRAP_LIST_ADDRESS, {0, 0, BUF, 4}, 0, "127"},
        {"address through source 2", UITRAP_LIST_ADDRESS, {2, 1, BUF, 64}, 0, "127.0.0.5:1"},
        {"address beyond the capacity", UITRAP_LIST_ADDRESS, {0, 200, BUF, 64}, 0, ""},
        {"address at a negative index", UITRAP_LIST_ADDRESS, {0, -1, BUF, 64}, 0, ""},
        {"address of no list", UITRAP_LIST_ADDRESS, {7, 0, BUF, 64}, 0, ""},
        {"address, global index 4095", UITRAP_LIST_ADDRESS, {1, 4095, BUF, 64}, 0, nullptr},
        {"address, global index 4096", UITRAP_LIST_ADDRESS, {1, 4096, BUF, 64}, 0, ""},
        {"info beyond the count", UITRAP_LIST_INFO, {0, 100, BUF, 1024}, 0, nullptr},
        {"info beyond the capacity", UITRAP_LIST_INFO, {0, 200, BUF, 1024}, 0, ""},
        {"info with size 0 writes nothing", UITRAP_LIST_INFO, {0, 1, BUF, 0}, 0, "before"},
        {"ping", UITRAP_LIST_PING, {0, 1}, 50, nullptr},
        {"ping beyond the count", UITRAP_LIST_PING, {0, 100}, 77, nullptr},
        {"ping beyond the capacity", UITRAP_LIST_PING, {0, 128}, -1, nullptr},
        {"ping of no list", UITRAP_LIST_PING, {5, 0}, -1, nullptr},
        {"visible flag", UITRAP_LIST_VISIBLE, {0, 1}, 0, nullptr},
        {"visible flag beyond the capacity", UITRAP_LIST_VISIBLE, {3, 128}, 0, nullptr},
        {"compare host names", UITRAP_LIST_COMPARE, {0, SERVERSORT_HOSTNAME, 0, 0, 1}, -1, nullptr},
        {"compare map names of another case", UITRAP_LIST_COMPARE, {0, SERVERSORT_MAPNAME, 0, 1, 2}, 0, nullptr},
        {"compare pings", UITRAP_LIST_COMPARE, {0, SERVERSORT_PING, 0, 1, 2}, 1, nullptr},
        {"compare pings the other way", UITRAP_LIST_COMPARE, {0, SERVERSORT_PING, 1, 1, 2}, -1, nullptr},
        {"compare clients on the global list", UITRAP_LIST_COMPARE, {2, SERVERSORT_CLIENTS, 0, 0, 1}, -1, nullptr},
        {"compare with an index beyond", UITRAP_LIST_COMPARE, {0, SERVERSORT_PING, 0, 1, 128}, 0, nullptr},
        {"compare with a negative index", UITRAP_LIST_COMPARE, {0, SERVERSORT_PING, 0, -1, 1}, 0, nullptr},
        {"compare on no list", UITRAP_LIST_COMPARE, {4, SERVERSORT_PING, 0, 1, 2}, 0, nullptr},
        {"compare by an unknown key", UITRAP_LIST_COMPARE, {0, 9, 0, 1, 2}, 0, nullptr},
        {"ping slots", UITRAP_PING_SLOTS, {}, 0, nullptr},
        {"ping result of a free slot", UITRAP_PING_RESULT, {3, BUF, 64, INT}, 0, ""},
        {"ping result of slot 32", UITRAP_PING_RESULT, {32, BUF, 64, 0}, 0, ""},
        {"ping info of slot -1", UITRAP_PING_INFO, {-1, BUF, 64}, 0, ""},
        {"clear a slot out of range", UITRAP_PING_CLEAR, {99}, 0, nullptr},
    };
    for (const listCase_t &c : cases) {
        SCOPED_TRACE(c.what);
        // With a known text in the buffer, an expected empty text proves that the call cleared it,
        // and an unchanged one that it wrote nothing.
        Put(BUF, "before");
        EXPECT_EQ(Call(c.number, c.args), c.result);
        if (c.text) {
            EXPECT_STREQ(At(BUF), c.text);
        }
    }
    Put(BUF, "");
    Call(UITRAP_LIST_INFO, {0, 100, BUF, 1024});
    EXPECT_STREQ(Info_ValueForKey(At(BUF), "hostname"), "beyond") << "a record beyond the count is read";
    Call(UITRAP_LIST_INFO, {0, 0, BUF, 1024});
    // The first entry has an empty host name, and a key with an empty value does not appear in the
    // info text at all.
    EXPECT_EQ(std::string(At(BUF)).find("hostname"), std::string::npos) << At(BUF);
    EXPECT_STREQ(Info_ValueForKey(At(BUF), "addr"), "127.0.0.5:1");
    EXPECT_STREQ(Info_ValueForKey(At(BUF), "ping"), "-1");
    EXPECT_STREQ(Info_ValueForKey(At(BUF), "nettype"), "0");
}

TEST_F(ServerCalls, VisibleFlagsAndPingResetsReachEveryRecordUpToTheCapacity) {
    L().numGlobalServers = 2;
    L().globalServers[4095].ping = 9;
    // Index -1 means the whole list, and that reaches the last record although only two servers
    // are counted.
    Call(UITRAP_LIST_SET_VISIBLE, {1, -1, 1});
    EXPECT_EQ(L().globalServers[4095].visible, 1);
    Call(UITRAP_LIST_SET_VISIBLE, {2, 3, 0});
    EXPECT_EQ(L().globalServers[3].visible, 0);
    // An index just past the capacity, a negative one other than -1 and a list that does not
    // exist: each tries to clear flags that must still be set afterwards.
    Call(UITRAP_LIST_SET_VISIBLE, {2, 4096, 0});
    Call(UITRAP_LIST_SET_VISIBLE, {2, -2, 0});
    Call(UITRAP_LIST_SET_VISIBLE, {9, -1, 0});
    EXPECT_EQ(L().globalServers[4095].visible, 1);
    EXPECT_EQ(L().globalServers[0].visible, 1);
    Call(UITRAP_LIST_RESET_PINGS, {2});
    EXPECT_EQ(L().globalServers[4095].ping, -1);
    L().localServers[127].ping = 5;
    // Neither -1 nor 4 names a list, so the ping of 5 must stay.
    Call(UITRAP_LIST_RESET_PINGS, {-1});
    Call(UITRAP_LIST_RESET_PINGS, {4});
    EXPECT_EQ(L().localServers[127].ping, 5);
    // Pinging through the call: source 1 names no list here.
    EXPECT_EQ(Call(UITRAP_LIST_PING_VISIBLE, {1}), 0);
    EXPECT_EQ(Call(UITRAP_LIST_PING_VISIBLE, {7}), 0);
}

// Adding returns 1 for a new entry, 0 for an address already listed and -1 when the list is full
// or does not exist.
TEST_F(ServerCalls, FavouritesAreAddedOnceUpToTheCapacityAndRemovedInOrder) {
    Put(TEXT, "First");
    Put(TEXT2, "127.0.0.5:1");
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {3, TEXT, TEXT2}), 1);
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {3, TEXT, TEXT2}), 0);
    Put(TEXT2, "127.0.0.6:2");
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {3, 0, TEXT2}), 1) << "a null name is the empty one";
    Put(TEXT2, "127.0.0.7:3");
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {3, TEXT, TEXT2}), 1);
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {4, TEXT, TEXT2}), -1);
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {-1, TEXT, TEXT2}), -1);
    ASSERT_EQ(L().numFavoriteServers, 3);
    EXPECT_EQ(L().favoriteServers[0].visible, 1);
    EXPECT_STREQ(L().favoriteServers[0].hostName, "First");
    Put(TEXT2, "127.0.0.6:2");
    Call(UITRAP_LIST_REMOVE, {3, TEXT2});
    Call(UITRAP_LIST_REMOVE, {3, TEXT2});
    Call(UITRAP_LIST_REMOVE, {8, TEXT2});
    ASSERT_EQ(L().numFavoriteServers, 2);
    EXPECT_STREQ(NET_AddressText(&L().favoriteServers[0].address), "127.0.0.5:1");
    EXPECT_STREQ(NET_AddressText(&L().favoriteServers[1].address), "127.0.0.7:3");
    // Sets only the count: the check for a full list looks at nothing else.
    L().numFavoriteServers = 128;
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {3, TEXT, TEXT2}), -1) << "a 129th favourite";
    // A global list awaiting its master has no place for an entry: nothing is written before the list.
    L().numGlobalServers = -1;
    // Used as an index, the count of -1 would reach one record before the global list. The copy
    // reveals a write to the last local record.
    serverEntry_t guard = L().localServers[127];
    EXPECT_EQ(Call(UITRAP_LIST_ADD, {1, TEXT, TEXT2}), -1);
    EXPECT_EQ(L().numGlobalServers, -1);
    EXPECT_EQ(memcmp(&guard, &L().localServers[127], sizeof(guard)), 0);
    Call(UITRAP_LIST_REMOVE, {1, TEXT2});
    EXPECT_EQ(L().numGlobalServers, -1);
}

TEST_F(ServerCalls, PingResultAndInfoThroughTheCalls) {
    Run("ping 127.0.0.5:7");
    Deliver(Addr("127.0.0.5:7"), "infoResponse\n\\protocol\\68\\hostname\\box");
    EXPECT_EQ(Call(UITRAP_PING_SLOTS, {}), 1);
    Put(INT, "");
    EXPECT_EQ(Call(UITRAP_PING_RESULT, {0, BUF, 64, INT}), 0);
    EXPECT_STREQ(At(BUF), "127.0.0.5:7");
    int32_t ping;
    // The call stores a 32-bit int in the byte segment; copying it out avoids reading bytes
    // through an int pointer.
    memcpy(&ping, At(INT), 4);
    EXPECT_GE(ping, 1);
    Call(UITRAP_PING_INFO, {0, BUF, 1024});
    EXPECT_STREQ(Info_ValueForKey(At(BUF), "hostname"), "box");
    Call(UITRAP_PING_CLEAR, {0});
    EXPECT_EQ(Call(UITRAP_PING_SLOTS, {}), 0);
    // The status call: a null address forgets every slot; a null buffer asks nothing.
    Put(TEXT, "127.0.0.5:7");
    EXPECT_EQ(Call(UITRAP_SERVER_STATUS, {TEXT, 0, 0}), 0);
    EXPECT_EQ(Call(UITRAP_SERVER_STATUS, {0, BUF, 100}), 0);
    EXPECT_EQ(Call(UITRAP_SERVER_STATUS, {TEXT, BUF, 100}), 0);
    // One request for three calls: the null buffer and the null address sent nothing.
    EXPECT_EQ(SentTo(Addr("127.0.0.5:7"), "getstatus"), 1);
    Deliver(Addr("127.0.0.5:7"), "statusResponse\n\\k\\v\n");
    EXPECT_EQ(Call(UITRAP_SERVER_STATUS, {TEXT, BUF, 100}), 1);
    // Without players the settings are followed directly by the two backslashes.
    EXPECT_STREQ(At(BUF), "\\k\\v\\\\");
}

// -- the cache file ----------------------------------------------------------------------------

class ServerCache : public ServerCalls {
  protected:
    std::string Path() { return std::string(Cvar_StringValue("fs_homepath")) + "/" + FS_ActiveGameFolder() + "/servercache.dat"; }
    std::vector<uint8_t> ReadFile() {
        std::ifstream f(Path(), std::ios::binary);
        // The empty braces make the end iterator. A file that cannot be opened reads as an empty
        // vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    void WriteFile(const std::vector<uint8_t> &data) {
        // Truncation matters for the damaged files: the rest of a longer file would otherwise
        // remain behind the new bytes.
        std::ofstream f(Path(), std::ios::binary | std::ios::trunc);
        f.write((const char *)data.data(), (std::streamsize)data.size());
    }
    void Fill() {
        for (int i = 0; i < MAX_GLOBAL_SERVERS; i++) {
            serverEntry_t &e = L().globalServers[i];
            netAddress_t a = Addr(Com_FormatTemp("10.1.%d.%d:%d", i >> 8, i & 255, 1000 + i));
            CL_ResetServerEntry(&e, &a);
            e.ping = i;
            V_strncpyz(e.hostName, Com_FormatTemp("global %d", i), 32);
        }
        for (int i = 0; i < MAX_OTHER_SERVERS; i++) {
            serverEntry_t &e = L().favoriteServers[i];
            netAddress_t a = Addr(Com_FormatTemp("[2001::%x]:%d", i + 1, 2000 + i));
            CL_ResetServerEntry(&e, &a);
            e.visible = 1;
            e.needPassword = i;
            V_strncpyz(e.modVersion, Com_FormatTemp("mod %d", i), 32);
        }
        L().numGlobalServers = 4000;
        L().numFavoriteServers = 3;
    }
};

TEST_F(ServerCache, SavingAndLoadingRestoresBothListsWithTheRecordsBeyondTheCounts) {
    Fill();
    // Static because the structure holds thousands of records and is too large to put on the stack
    // without need.
    static serverLists_t saved;
    saved = L();
    Call(UITRAP_LIST_SAVE_CACHE, {});
    std::vector<uint8_t> file = ReadFile();
    // A header of 12 bytes and (4096 + 128) records of 212 bytes: 12 + 895488 = 895500. The size
    // does not depend on the counts, because the lists are written whole.
    ASSERT_EQ(file.size(), 895500u);
    int32_t header[3];
    memcpy(header, file.data(), sizeof(header));
    EXPECT_EQ(header[0], 4000);
    EXPECT_EQ(header[1], 3);
    // The third header word is the size of both lists in bytes, 895488, without the header.
    EXPECT_EQ(header[2], 0x000DAA00);
    serverEntry_t record;
    memcpy(&record, file.data() + 12 + 5 * 212, sizeof(record));
    EXPECT_STREQ(record.hostName, "global 5");
    EXPECT_EQ(file[12 + 22], 0) << "padding is written as zeros";
    // The favourites follow the 4096 global records: 12 + 4096 * 212 = 868364.
    memcpy(&record, file.data() + 868364 + 2 * 212, sizeof(record));
    EXPECT_STREQ(record.modVersion, "mod 2");

    memset((void *)&L(), 0, sizeof(L()));
    // Addresses queued for the old list must not find their way into the loaded one, so a load has
    // to empty the queue.
    L().numGlobalAddresses = 17;
    Call(UITRAP_LIST_LOAD_CACHE, {});
    EXPECT_EQ(L().numGlobalServers, 4000);
    EXPECT_EQ(L().numFavoriteServers, 3);
    EXPECT_EQ(L().numGlobalAddresses, 0);
    for (int i = 0; i < MAX_GLOBAL_SERVERS; i++)
        ASSERT_EQ(memcmp(&L().globalServers[i], &saved.globalServers[i], sizeof(serverEntry_t)), 0) << i;
    for (int i = 0; i < MAX_OTHER_SERVERS; i++)
        ASSERT_EQ(memcmp(&L().favoriteServers[i], &saved.favoriteServers[i], sizeof(serverEntry_t)), 0) << i;
}

// One way to spoil a file; apply changes the bytes of a copy in place.
struct damage_t {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> apply;
};

// The file is taken whole or not at all: a wrong length, size word or count empties both lists.
// The global count may be -1 to 4096, the favourite count 0 to 128, and the cases lie just outside
// these limits.
TEST_F(ServerCache, ADamagedFileLeavesBothListsEmpty) {
    Fill();
    Call(UITRAP_LIST_SAVE_CACHE, {});
    const std::vector<uint8_t> good = ReadFile();
    // Overwrites one 32-bit word at a byte offset: 0 is the global count, 4 the favourite count
    // and 8 the size of the lists.
    auto word = [](std::vector<uint8_t> &d, int at, int32_t v) { memcpy(d.data() + at, &v, 4); };
    const std::vector<damage_t> damages = {
        {"empty", [](std::vector<uint8_t> &d) { d.clear(); }},
        {"shorter than the header", [](std::vector<uint8_t> &d) { d.resize(11); }},
        {"only the header", [](std::vector<uint8_t> &d) { d.resize(12); }},
        {"one byte short", [](std::vector<uint8_t> &d) { d.resize(d.size() - 1); }},
        {"size word one less", [&](std::vector<uint8_t> &d) { word(d, 8, 895487); }},
        {"size word zero", [&](std::vector<uint8_t> &d) { word(d, 8, 0); }},
        {"global count 4097", [&](std::vector<uint8_t> &d) { word(d, 0, 4097); }},
        {"global count -2", [&](std::vector<uint8_t> &d) { word(d, 0, -2); }},
        {"global count huge", [&](std::vector<uint8_t> &d) { word(d, 0, 0x7FFFFFFF); }},
        {"favourite count 129", [&](std::vector<uint8_t> &d) { word(d, 4, 129); }},
        {"favourite count -1", [&](std::vector<uint8_t> &d) { word(d, 4, -1); }},
    };
    for (const damage_t &c : damages) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.apply(bad);
        WriteFile(bad);
        // Both counts start at 5, so the zeros expected afterwards must come from the failed load.
        L().numGlobalServers = 5;
        L().numFavoriteServers = 5;
        Call(UITRAP_LIST_LOAD_CACHE, {});
        EXPECT_EQ(L().numGlobalServers, 0);
        EXPECT_EQ(L().numFavoriteServers, 0);
        EXPECT_EQ(Call(UITRAP_LIST_COUNT, {3}), 0);
    }
    remove(Path().c_str());
    L().numGlobalServers = 5;
    Call(UITRAP_LIST_LOAD_CACHE, {});
    EXPECT_EQ(L().numGlobalServers, 0) << "a missing file";

    // Counts at their limits are whole files; -1 is a list that was awaited when saved.
    std::vector<uint8_t> edge = good;
    word(edge, 0, -1);
    word(edge, 4, 128);
    // An address type the engine does not know is not taken for one.
    word(edge, 12 + 7 * 212, 77);
    WriteFile(edge);
    Call(UITRAP_LIST_LOAD_CACHE, {});
    EXPECT_EQ(L().numGlobalServers, -1);
    EXPECT_EQ(L().numFavoriteServers, 128);
    EXPECT_EQ(L().globalServers[7].address.type, ADDR_BAD);
    EXPECT_EQ(L().globalServers[8].address.type, ADDR_IP4);
}

} // namespace
