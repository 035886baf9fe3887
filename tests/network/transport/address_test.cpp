// Address parsing, comparison, text forms and the local-network test.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "../net_test_util.h"
#include "network/net_local.h"

namespace {

struct AddressTest : ::testing::Test {
    void SetUp() override {
        NetTest_StartEngine();
        // The value is a set of bits: 1 turns IPv4 on and 2 turns IPv6 on, so 3 lets the parse
        // cases use either family.
        Cvar_Get("net_enabled", "3", 0);
    }
};

netAddress_t V4(const char *text, uint16_t port = 27960) {
    // The braces zero every field, so the twelve bytes behind an IPv4 address are 0. ParseForms
    // compares all 16 bytes of ip and depends on that.
    netAddress_t a{};
    a.type = ADDR_IP4;
    inet_pton(AF_INET, text, a.ip);
    // The port is held in network byte order, so a test has to go through ntohs before comparing
    // it with a plain number.
    a.port = htons(port);
    return a;
}

netAddress_t V6(const char *text, uint16_t port = 27960) {
    netAddress_t a{};
    a.type = ADDR_IP6;
    inet_pton(AF_INET6, text, a.ip);
    a.port = htons(port);
    return a;
}

} // namespace

TEST_F(AddressTest, ParseForms) {
    // The result is 2 when an address was read without a port, which leaves 27960, and 1 when a
    // port followed or the text names the loopback. It is 0 on failure, with the type set to
    // ADDR_BAD. A port is read up to its first non-digit, so "12x" gives 12 and "abc" gives 0.
    // Several colons without brackets are all address: "fe80::1:2" has no port 2.
    struct Case {
        const char *text;
        int family;
        int result;
        netAddressType_t type;
        const char *host;
        int port;
    } cases[] = {
        {"localhost", ADDR_EITHER_FAMILY, 1, ADDR_LOOPBACK, nullptr, 0},
        {"192.168.1.5", ADDR_EITHER_FAMILY, 2, ADDR_IP4, "192.168.1.5", 27960},
        {"192.168.1.5:27961", ADDR_EITHER_FAMILY, 1, ADDR_IP4, "192.168.1.5", 27961},
        {"127.0.0.1:abc", ADDR_EITHER_FAMILY, 1, ADDR_IP4, "127.0.0.1", 0},
        {"127.0.0.1:12x", ADDR_EITHER_FAMILY, 1, ADDR_IP4, "127.0.0.1", 12},
        {"[::1]:27961", ADDR_EITHER_FAMILY, 1, ADDR_IP6, "::1", 27961},
        {"::1", ADDR_EITHER_FAMILY, 2, ADDR_IP6, "::1", 27960},
        {"[::1]", ADDR_EITHER_FAMILY, 2, ADDR_IP6, "::1", 27960},
        {"[::1", ADDR_EITHER_FAMILY, 2, ADDR_IP6, "::1", 27960},
        {"[::1]x", ADDR_EITHER_FAMILY, 2, ADDR_IP6, "::1", 27960},
        {"fe80::1:2", ADDR_EITHER_FAMILY, 2, ADDR_IP6, "fe80::1:2", 27960},
        {"::1", ADDR_IP4, 0, ADDR_BAD, nullptr, 0},
        {"127.0.0.1", ADDR_IP6, 0, ADDR_BAD, nullptr, 0},
        {"300.1.1.1", ADDR_IP4, 0, ADDR_BAD, nullptr, 0},
        {"", ADDR_EITHER_FAMILY, 0, ADDR_BAD, nullptr, 0},
    };
    NetTest_PrintCapture cap;
    for (auto &c : cases) {
        netAddress_t a;
        memset(&a, 0x5A, sizeof(a));
        EXPECT_EQ(NET_ParseAddress(c.text, &a, c.family), c.result) << c.text;
        EXPECT_EQ(a.type, c.type) << c.text;
        if (c.host) {
            netAddress_t want = a.type == ADDR_IP4 ? V4(c.host, (uint16_t)c.port) : V6(c.host, (uint16_t)c.port);
            EXPECT_EQ(0, memcmp(a.ip, want.ip, 16)) << c.text;
            EXPECT_EQ(ntohs(a.port), c.port) << c.text;
        } else if (c.type == ADDR_LOOPBACK) {
            // The loopback result is compared as a whole struct, so port, scope and ip have to be
            // cleared along with setting the type.
            netAddress_t zero{};
            zero.type = ADDR_LOOPBACK;
            EXPECT_EQ(0, memcmp(&a, &zero, sizeof(a)));
        }
    }
    // A long text is cut, not overrun.
    std::string longText(5000, '1');
    netAddress_t a;
    EXPECT_EQ(NET_ParseAddress(longText.c_str(), &a, ADDR_IP4), 0);
}

TEST_F(AddressTest, CompareWithMasks) {
    // The third bytes are 2 (00000010) and 100 (01100100). Bit 17 of the address is 0 in both,
    // while bit 18 is 0 in one and 1 in the other, so a mask of 17 matches and 18 does not. The
    // ports differ too, and the masked comparison ignores them.
    netAddress_t a = V4("10.1.2.3"), b = V4("10.1.100.9", 5);
    EXPECT_TRUE(NET_CompareBaseAdrMask(&a, &b, 16));
    EXPECT_TRUE(NET_CompareBaseAdrMask(&a, &b, 17));
    EXPECT_FALSE(NET_CompareBaseAdrMask(&a, &b, 18));
    EXPECT_TRUE(NET_CompareBaseAdrMask(&a, &a, 200)); // limited to 32
    EXPECT_TRUE(NET_SameHost(&a, &a));
    EXPECT_FALSE(NET_SameAddress(&a, &b));
    netAddress_t a2 = V4("10.1.2.3", 1);
    EXPECT_TRUE(NET_SameHost(&a, &a2));
    EXPECT_FALSE(NET_SameAddress(&a, &a2));
    // These two differ in the last byte alone, so the first 64 bits match while the full host
    // comparison fails.
    netAddress_t c = V6("fe80::1"), d = V6("fe80::2");
    EXPECT_TRUE(NET_CompareBaseAdrMask(&c, &d, 64));
    EXPECT_FALSE(NET_SameHost(&c, &d));
    EXPECT_FALSE(NET_CompareBaseAdrMask(&a, &c, 8)); // different types

    netAddress_t l1{}, l2{};
    l1.type = l2.type = ADDR_LOOPBACK;
    // Loopback addresses are the same whatever their ports hold.
    l2.port = 9;
    EXPECT_TRUE(NET_SameAddress(&l1, &l2));
    EXPECT_TRUE(NET_IsLoopback(&l1));

    netAddress_t bot1{}, bot2{};
    bot1.type = bot2.type = ADDR_BOT;
    NetTest_PrintCapture cap;
    // Bots have no comparable address, so even two identical ones are not the same. The message
    // names NET_CompareBaseAdrMask because the comparison ends up there.
    EXPECT_FALSE(NET_SameAddress(&bot1, &bot2));
    EXPECT_EQ(cap.Take(), "NET_CompareBaseAdrMask: bad address type\n");
}

TEST_F(AddressTest, TextForms) {
    netAddress_t a = V4("127.0.0.1", 27961), b = V6("::1", 5), l{}, bot{};
    l.type = ADDR_LOOPBACK;
    bot.type = ADDR_BOT;
    EXPECT_STREQ(NET_AddressText(&a), "127.0.0.1:27961");
    EXPECT_STREQ(NET_HostText(&a), "127.0.0.1");
    // The brackets keep the port apart from the colons of the address; the host text has no port
    // and needs none.
    EXPECT_STREQ(NET_AddressText(&b), "[::1]:5");
    EXPECT_STREQ(NET_HostText(&b), "::1");
    EXPECT_STREQ(NET_AddressText(&l), "loopback");
    EXPECT_STREQ(NET_AddressText(&bot), "bot");
}

TEST_F(AddressTest, SocketForms) {
    sockaddr_storage ss;
    netAddress_t bc{};
    bc.type = ADDR_BROADCAST;
    bc.port = htons(27960);
    NET_AddressToSockaddr(&bc, &ss);
    auto *in = (sockaddr_in *)&ss;
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(in->sin_addr.s_addr, INADDR_BROADCAST);
    EXPECT_EQ(in->sin_port, htons(27960));

    // A multicast netAddress_t carries no group address of its own here. The conversion takes it
    // from net.mcastRequest, so that has to be filled first.
    inet_pton(AF_INET6, "ff04::7d3b:52e9:1a6c:48f0", &net.mcastRequest.ipv6mr_multiaddr);
    netAddress_t mc{};
    mc.type = ADDR_MULTICAST6;
    mc.port = htons(27950);
    // A scope on the address must not reach the socket form, which is expected to have scope id 0.
    mc.scope = 9;
    NET_AddressToSockaddr(&mc, &ss);
    auto *in6 = (sockaddr_in6 *)&ss;
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(0, memcmp(&in6->sin6_addr, &net.mcastRequest.ipv6mr_multiaddr, 16));
    EXPECT_EQ(in6->sin6_scope_id, 0u);

    netAddress_t bot{};
    bot.type = ADDR_BOT;
    // The storage still holds the IPv6 form from the step before, so a family of 0 proves that it
    // is cleared for a type without a socket form.
    NET_AddressToSockaddr(&bot, &ss);
    EXPECT_EQ(ss.ss_family, 0);
}

TEST_F(AddressTest, LocalNetworkRanges) {
    // An empty interface table leaves the fixed address ranges as the one thing that can make an
    // address local.
    net.localCount = 0;
    // The cases sit on both sides of the range ends: 172.16 to 172.31 is local and 172.32 is not,
    // fe80 to febf is and fec0 is not, and fc00 and fd12 share one range.
    struct Case {
        const char *text;
        bool local;
    } cases[] = {
        {"10.200.1.1", true},  {"127.5.5.5", true},  {"172.16.0.1", true}, {"172.31.0.1", true},
        {"172.32.0.1", false}, {"192.168.9.9", true}, {"192.169.0.1", false}, {"8.8.8.8", false},
        {"fe80::1", true},     {"febf::1", true},    {"fec0::1", false},   {"fc00::5", true},
        {"fd12::1", true},     {"2001:db8::1", false},
    };
    for (auto &c : cases) {
        netAddress_t a = strchr(c.text, ':') ? V6(c.text) : V4(c.text);
        EXPECT_EQ(NET_OnLocalNetwork(&a), c.local) << c.text;
    }
    netAddress_t l{}, bot{};
    l.type = ADDR_LOOPBACK;
    bot.type = ADDR_BOT;
    EXPECT_TRUE(NET_OnLocalNetwork(&l));
    EXPECT_FALSE(NET_OnLocalNetwork(&bot));
}

TEST_F(AddressTest, LocalNetworkFromTheInterfaceTable) {
    // lo 127.0.0.1/8 and eth0 192.0.2.10/24.
    net.localCount = 2;
    // Builds one IPv4 table entry. The entry is zeroed first so nothing from an earlier fill
    // remains, and the name must fit ifname, as strcpy does not check.
    auto set = [](localAddress_t *l, const char *name, const char *addr, const char *mask) {
        memset(l, 0, sizeof(*l));
        strcpy(l->ifname, name);
        l->type = ADDR_IP4;
        auto *a = (sockaddr_in *)&l->addr;
        auto *m = (sockaddr_in *)&l->netmask;
        a->sin_family = m->sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a->sin_addr);
        inet_pton(AF_INET, mask, &m->sin_addr);
    };
    set(&net.local[0], "lo", "127.0.0.1", "255.0.0.0");
    set(&net.local[1], "eth0", "192.0.2.10", "255.255.255.0");
    netAddress_t in = V4("192.0.2.77"), out = V4("192.0.3.1");
    EXPECT_TRUE(NET_OnLocalNetwork(&in));
    EXPECT_FALSE(NET_OnLocalNetwork(&out));
    NetTest_PrintCapture cap;
    NET_PrintLocalAddresses();
    EXPECT_EQ(cap.Take(), "IP: 127.0.0.1\nIP: 192.0.2.10\n");
}

TEST_F(AddressTest, InterfaceTableListsUpInterfaces) {
    NetTest_PrintCapture cap;
    NET_GetLocalAddress();
    std::string t = cap.Take();
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(t.rfind("Hostname: ", 0), 0u) << t;
    EXPECT_NE(t.find("IP: 127.0.0.1\n"), std::string::npos) << t;
    EXPECT_LE(net.localCount, MAX_LOCAL_ADDRESSES);
}

TEST_F(AddressTest, InterfaceTableTakesUpInterfacesWithAddressAndMask) {
    // 36 entries: one down, one without a netmask, one of another family, 33
    // that qualify (the 33rd is left out).
    std::vector<ifaddrs> list(36);
    // The list stores pointers into these vectors, so they get their full size here and must not
    // grow afterwards.
    std::vector<sockaddr_in> addrs(36), masks(36);
    std::vector<std::string> names(36);
    for (size_t i = 0; i < list.size(); i++) {
        addrs[i].sin_family = masks[i].sin_family = AF_INET;
        addrs[i].sin_addr.s_addr = htonl(0x0A000000u + (uint32_t)i);
        masks[i].sin_addr.s_addr = htonl(0xFFFFFF00u);
        names[i] = "if" + std::to_string(i);
        list[i] = {};
        list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        list[i].ifa_name = names[i].data();
        list[i].ifa_flags = IFF_UP;
        list[i].ifa_addr = (sockaddr *)&addrs[i];
        list[i].ifa_netmask = (sockaddr *)&masks[i];
    }
    list[0].ifa_flags = 0;           // down
    list[1].ifa_netmask = nullptr;   // no netmask
    // list[2].ifa_addr points at this element, so the change is seen through the list.
    addrs[2].sin_family = AF_PACKET; // not an IP family
    NET_FillLocalTable(list.data());
    ASSERT_EQ(net.localCount, MAX_LOCAL_ADDRESSES);
    EXPECT_STREQ(net.local[0].ifname, "if3");
    // Entries 0 to 2 are passed over, so slot n holds "if" followed by n + 3: slot 31 is if34, and
    // if35 finds no room.
    EXPECT_STREQ(net.local[31].ifname, "if34");
}
