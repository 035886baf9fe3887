// The server lists as the user interface reads and edits them, and their cache file "servercache.dat".
#include "client/cl_browser.h"
#include "common/common.h"
#include "filesystem/fs_public.h"

#include "vm/vm_public.h"

#include <cstring>
#include <vector>

namespace {

// Keeps the local, global and favorite server lists that the user interface reads and edits
// through numbered calls, and stores the global and favorite lists in a cache file.
// CL_ServerListCall unpacks a call's arguments and hands them to the helpers, which reach the
// shared browserLists through CL_ServerList, so a source number is turned into an array, a
// capacity and a count in one place. Single entries are looked up against the capacity, while
// adding and removing work on the count. Loading empties both cached lists first and sets their
// counts last.
const char *const SERVERCACHE_NAME = "servercache.dat";

serverLists_t &Lists() { return browserLists; }

// The entry of a source and an index below the list's capacity (not its count), or null.
serverEntry_t *EntryAt(int source, int index) {
    int capacity = 0;
    int *count = nullptr;
    serverEntry_t *list = CL_ServerList(source, &capacity, &count);
    // The unsigned cast refuses negative indexes with the same test: -1 becomes 4294967295, which
    // is above the capacity.
    if (!list || (uint32_t)index >= (uint32_t)capacity)
        return nullptr;
    return &list[index];
}

int CompareInts(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// Returns -1, 0 or 1 for a sort by the given key. An entry that cannot be found, or an unknown
// key, compares as equal. With key SERVERSORT_PING and pings 40 and 90, r is -1; a non-zero
// direction turns that into 1.
int CompareEntries(int source, int key, int direction, int index1, int index2) {
    const serverEntry_t *a = EntryAt(source, index1);
    const serverEntry_t *b = EntryAt(source, index2);
    if (!a || !b)
        return 0;
    int r = 0;
    switch (key) {
    case SERVERSORT_HOSTNAME: r = V_strcmpi(a->hostName, b->hostName); break;
    case SERVERSORT_MAPNAME: r = V_strcmpi(a->mapName, b->mapName); break;
    case SERVERSORT_CLIENTS: r = CompareInts(a->clients, b->clients); break;
    case SERVERSORT_GAMETYPE: r = CompareInts(a->gameType, b->gameType); break;
    case SERVERSORT_PING: r = CompareInts(a->ping, b->ping); break;
    default: break;
    }
    // The text comparison may return other magnitudes, so the sign is taken before the direction
    // is applied.
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
    return direction ? -r : r;
}

// 1 added, 0 already listed, -1 refused (no list, a full list, or a global list awaiting its master).
int AddEntry(int source, const char *name, const char *addressText) {
    int capacity = 0;
    int *count = nullptr;
    serverEntry_t *list = CL_ServerList(source, &capacity, &count);
    // A count of -1 marks the global list that waits for its master, so the negative test has to
    // come before the count is used as an index below.
    if (!list || *count < 0 || *count >= capacity)
        return -1;
    netAddress_t address;
    NET_ParseAddress(addressText, &address, ADDR_EITHER_FAMILY);
    // Entries are unique by address, not by name: adding a known address under a new name returns
    // 0 and keeps the old name.
    for (int i = 0; i < *count; i++)
        if (NET_SameAddress(&list[i].address, &address))
            return 0;
    serverEntry_t &e = list[*count];
    e.address = address;
    V_strncpyz(e.hostName, name, sizeof(e.hostName));
    e.visible = 1;
    (*count)++;
    return 1;
}

// Removes the entry with this address and closes the gap, keeping the order of the others. Nothing
// happens if the list is empty, still waiting for its master, or does not hold the address.
void RemoveEntry(int source, const char *addressText) {
    int capacity = 0;
    int *count = nullptr;
    serverEntry_t *list = CL_ServerList(source, &capacity, &count);
    if (!list || *count <= 0 || *count > capacity)
        return;
    netAddress_t address;
    NET_ParseAddress(addressText, &address, ADDR_EITHER_FAMILY);
    for (int i = 0; i < *count; i++) {
        if (!NET_SameAddress(&list[i].address, &address))
            continue;
        // The ranges overlap, hence memmove. With 5 entries and a match at index 1, the 3 entries
        // from index 2 move down by one; for a match at the last index the size is 0.
        memmove(&list[i], &list[i + 1], (size_t)(*count - i - 1) * sizeof(list[0]));
        (*count)--;
        return;
    }
}

// A record as the file holds it: the address's two padding bytes are written as zeros.
void PutRecord(uint8_t *out, const serverEntry_t &e) {
    memcpy(out, &e, sizeof(e));
    // The offset within netAddress_t is applied to the start of the record, so this relies on the
    // address being the first member of serverEntry_t.
    memset(out + offsetof(netAddress_t, port) + sizeof(e.address.port), 0, 2);
}

// Address types the engine does not know would reach the socket layer as a fatal error when pinged.
void TakeRecord(serverEntry_t *e, const uint8_t *in) {
    memcpy(e, in, sizeof(*e));
    int32_t type;
    // The type is read from the raw bytes as an integer and range-checked in that form. This needs
    // the type to be the first field of the address and the address the first field of the record.
    memcpy(&type, in, sizeof(type));
    if (type < ADDR_BAD || type > ADDR_MULTICAST6)
        e->address.type = ADDR_BAD;
}

} // namespace

// Gives the array, capacity and live count of a source. The count is a pointer into browserLists,
// so callers change the list's length through it. Both global sources share one array.
serverEntry_t *CL_ServerList(int source, int *capacity, int **count) {
    serverLists_t &l = Lists();
    switch (source) {
    case SERVERSRC_LOCAL:
        *capacity = MAX_OTHER_SERVERS;
        *count = &l.numLocalServers;
        return l.localServers;
    case SERVERSRC_GLOBAL:
    case SERVERSRC_GLOBAL2:
        *capacity = MAX_GLOBAL_SERVERS;
        *count = &l.numGlobalServers;
        return l.globalServers;
    case SERVERSRC_FAVORITES:
        *capacity = MAX_OTHER_SERVERS;
        *count = &l.numFavoriteServers;
        return l.favoriteServers;
    default:
        // An unknown source still gets a valid count pointer, so callers may read it without a
        // test. It is set to 0 on each call because a caller could have written through the
        // pointer.
        static int none;
        none = 0;
        *capacity = 0;
        *count = &none;
        return nullptr;
    }
}

void CL_ServerInfoText(int source, int index, char *out, int size) {
    if (!out || size <= 0)
        return;
    // Cleared before the lookup, so an index without an entry yields an empty text instead of
    // whatever the buffer held.
    out[0] = 0;
    const serverEntry_t *e = EntryAt(source, index);
    if (!e)
        return;
    // The text is built at full size here and cut to the caller's size only at the end, so a small
    // buffer loses the last keys.
    char info[MAX_INFO_STRING];
    info[0] = 0;
    auto text = [&info](const char *key, const char *value) { Info_SetValueForKey(info, sizeof(info), key, value); };
    auto number = [&text](const char *key, int value) { text(key, Com_FormatTemp("%i", value)); };
    text("hostname", e->hostName);
    text("mapname", e->mapName);
    number("clients", e->clients);
    number("bots", e->bots);
    number("sv_maxclients", e->maxClients);
    number("ping", e->ping);
    number("minping", e->minPing);
    number("maxping", e->maxPing);
    text("game", e->game);
    number("gametype", e->gameType);
    number("nettype", e->netType);
    text("addr", NET_AddressText(&e->address));
    number("punkbuster", e->punkbuster);
    number("g_needpass", e->needPassword);
    number("g_humanplayers", e->humanPlayers);
    number("auth", e->auth);
    number("password", e->password);
    text("modversion", e->modVersion);
    V_strncpyz(out, info, size);
}

// Writes a header of three integers (global count, favorite count, data size) and then both arrays
// in full, unused slots included. The file length therefore does not depend on the counts. Local
// servers are not stored.
void CL_SaveServerCache() {
    fsHandle_t f = FS_FOpenFileReplace(SERVERCACHE_NAME);
    if (!f)
        return;
    serverLists_t &l = Lists();
    std::vector<uint8_t> data(SERVERCACHE_FILE_BYTES);
    int32_t header[3] = {l.numGlobalServers, l.numFavoriteServers, SERVERCACHE_DATA_BYTES};
    memcpy(data.data(), header, sizeof(header));
    uint8_t *out = data.data() + SERVERCACHE_HEADER_BYTES;
    for (const serverEntry_t &e : l.globalServers) {
        PutRecord(out, e);
        out += sizeof(e);
    }
    for (const serverEntry_t &e : l.favoriteServers) {
        PutRecord(out, e);
        out += sizeof(e);
    }
    FS_Write(data.data(), (int)data.size(), f);
    FS_CloseHandle(f);
}

// A file that is not whole, has another size word or counts beyond the lists leaves both lists empty.
void CL_LoadServerCache() {
    serverLists_t &l = Lists();
    // The counts are cleared before anything can fail, so each early return below leaves empty
    // lists.
    l.numFavoriteServers = 0;
    l.numGlobalServers = 0;
    l.numGlobalAddresses = 0;
    // The global list no longer waits for a master: a late reply must not land in the loaded list.
    CL_ForgetMasterQuery();
    fsHandle_t f = 0;
    int length = FS_Home_FOpenFileRead(SERVERCACHE_NAME, &f);
    if (!f)
        return;
    std::vector<uint8_t> data;
    // A longer file is accepted and only its first SERVERCACHE_FILE_BYTES are read. A short read
    // empties the vector, which then marks failure once the handle is closed.
    if (length >= SERVERCACHE_FILE_BYTES) {
        data.resize(SERVERCACHE_FILE_BYTES);
        if (FS_Read(data.data(), (int)data.size(), f) != (int)data.size())
            data.clear();
    }
    FS_CloseHandle(f);
    if (data.empty())
        return;
    int32_t header[3];
    memcpy(header, data.data(), sizeof(header));
    int globals = header[0], favorites = header[1];
    // Checked before a record is copied. The size word rejects files written with another record
    // layout, and the count limits keep later loops inside the arrays.
    if (header[2] != SERVERCACHE_DATA_BYTES || globals < -1 || globals > MAX_GLOBAL_SERVERS || favorites < 0 ||
        favorites > MAX_OTHER_SERVERS)
        return;
    const uint8_t *in = data.data() + SERVERCACHE_HEADER_BYTES;
    for (serverEntry_t &e : l.globalServers) {
        TakeRecord(&e, in);
        in += sizeof(e);
    }
    for (serverEntry_t &e : l.favoriteServers) {
        TakeRecord(&e, in);
        in += sizeof(e);
    }
    // Set after the records are in place; until here the lists count as empty.
    l.numGlobalServers = globals;
    l.numFavoriteServers = favorites;
}

// Checks the whole size bytes of the module's buffer before translating its address, since the
// callers may fill all of them. A size of 0 or less gives null, which the callers have to expect.
char *CL_UIOutText(int64_t address, int size) {
    if (size <= 0)
        return nullptr;
    VM_ArgRange(VM_SLOT_UI, address, size);
    return (char *)VM_ArgPointer(VM_SLOT_UI, address);
}

// Returns false only for a number it does not handle, with the result left at 0. Argument 1 is
// read as the source up front, though the two cache calls ignore it.
bool CL_ServerListCall(int64_t number, const int64_t *args, int64_t *result) {
    constexpr int UI = VM_SLOT_UI;
    auto text = [](int64_t address) {
        const char *t = VM_ArgText(UI, address);
        return t ? t : "";
    };
    int source = VM_ArgInt(args, 1);
    *result = 0;
    switch (number) {
    case UITRAP_LIST_COUNT: {
        int capacity = 0;
        int *count = nullptr;
        CL_ServerList(source, &capacity, &count);
        *result = *count;
        return true;
    }
    case UITRAP_LIST_ADDRESS: {
        int size = VM_ArgInt(args, 4);
        if (char *out = CL_UIOutText(args[3], size)) {
            const serverEntry_t *e = EntryAt(source, VM_ArgInt(args, 2));
            V_strncpyz(out, e ? NET_AddressText(&e->address) : "", size);
        }
        return true;
    }
    case UITRAP_LIST_INFO: {
        int size = VM_ArgInt(args, 4);
        CL_ServerInfoText(source, VM_ArgInt(args, 2), CL_UIOutText(args[3], size), size);
        return true;
    }
    case UITRAP_LIST_SET_VISIBLE: {
        int index = VM_ArgInt(args, 2), flag = VM_ArgInt(args, 3);
        int capacity = 0;
        int *count = nullptr;
        serverEntry_t *list = CL_ServerList(source, &capacity, &count);
        // Index -1 stands for the whole list and sets each slot up to the capacity, beyond the
        // count as well. It has to be tested first, because EntryAt refuses -1.
        if (list && index == -1) {
            for (int i = 0; i < capacity; i++)
                list[i].visible = flag;
        } else if (serverEntry_t *e = EntryAt(source, index)) {
            e->visible = flag;
        }
        return true;
    }
    case UITRAP_LIST_PING_VISIBLE:
        *result = CL_PingVisibleServers(source) ? 1 : 0;
        return true;
    case UITRAP_LIST_RESET_PINGS: {
        int capacity = 0;
        int *count = nullptr;
        serverEntry_t *list = CL_ServerList(source, &capacity, &count);
        // Resets each slot up to the capacity to -1, the same value UITRAP_LIST_PING returns for
        // an entry that does not exist.
        for (int i = 0; list && i < capacity; i++)
            list[i].ping = -1;
        return true;
    }
    case UITRAP_LIST_LOAD_CACHE:
        CL_LoadServerCache();
        return true;
    case UITRAP_LIST_SAVE_CACHE:
        CL_SaveServerCache();
        return true;
    case UITRAP_LIST_ADD:
        *result = AddEntry(source, text(args[2]), text(args[3]));
        return true;
    case UITRAP_LIST_REMOVE:
        RemoveEntry(source, text(args[2]));
        return true;
    case UITRAP_LIST_PING: {
        const serverEntry_t *e = EntryAt(source, VM_ArgInt(args, 2));
        *result = e ? e->ping : -1;
        return true;
    }
    case UITRAP_LIST_VISIBLE: {
        const serverEntry_t *e = EntryAt(source, VM_ArgInt(args, 2));
        *result = e ? e->visible : 0;
        return true;
    }
    case UITRAP_LIST_COMPARE:
        *result = CompareEntries(source, VM_ArgInt(args, 2), VM_ArgInt(args, 3), VM_ArgInt(args, 4),
                                 VM_ArgInt(args, 5));
        return true;
    default:
        return false;
    }
}
