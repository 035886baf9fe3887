// The static Huffman code of message bytes and the adaptive coder of the
// "connect" request's tail.
#include "network/net_msg.h"

#include <array>
#include <cstring>

// -- Static code -------------------------------------------------------------
// Each word as sent, first bit first, indexed by byte value. Part of the wire
// format: both ends must use exactly this code.
static constexpr const char *huffCodeWords[256] = {
    "01", "11011", "0001001", "0011011", "10000101", "10001000", "0000100", "111111",
    "10101", "0010110", "1001011", "1101000", "1100100", "101101", "10011100", "001101010",
    "1010010", "000110100", "000011111", "000111111", "1011101110", "1100111111", "1101010001", "1100010011",
    "001011110", "1011000110", "1101010100", "1100011011", "1101011110", "11000010", "111100100", "00101011",
    "111011", "1100101100", "001000100", "1011001101", "1010001111", "1001111111", "1011000011", "1011001111",
    "001010010", "0011010110", "1100110000", "0010100000", "1000111001", "0000111101", "001011111", "00011110",
    "1110010", "11000011", "11110111", "111010011", "11001010", "10001101", "101100000", "100001101",
    "111000000", "100011110", "100110011", "1000100110", "1100010010", "001111010", "001000101", "1100111110",
    "11110011", "0000101", "0011111", "0010000", "10000100", "10001010", "000000010", "000011100",
    "101111001", "1100011000", "1110101101", "1000111011", "101110011", "1101010101", "1110001110", "1100110011",
    "001101001", "1011100100", "1101011010", "1101011011", "1100101110", "1000111010", "1100011110", "1100110001",
    "1110101100", "1101001101", "000011101", "000101010", "111000110", "101000001", "110101110", "00011011",
    "110011110", "00111100", "110101011", "111100011", "111010010", "0000110", "10000010", "111100101",
    "001110", "00010100", "101111010", "001000110", "00011001", "111100010", "00110000", "11001101",
    "10100001", "00110001", "11100010", "10011110", "1001101", "0000001", "11101000", "10011000",
    "11010010", "10000111", "11000101", "11001110", "11110110", "0001011", "0001000", "1010011",
    "111110", "1001010", "0011001", "1011111", "11110000", "11000001", "10000000", "11100001",
    "11100110", "11100111", "11101010", "00101110", "110100111", "001000111", "100000010", "101100100",
    "100011001", "1100011010", "000000011", "1110101111", "1101010000", "1010001010", "1101011000", "1011110000",
    "1101010011", "1001111100", "1100011100", "1010001001", "1101010010", "1000110000", "1101011111", "1001110110",
    "001010001", "1001111110", "1100110010", "0011010000", "1011101101", "1000001110", "1011100011", "1000101110",
    "000111001", "1000011000", "1100011101", "1010001011", "1101011001", "1011001100", "1101001100", "1011001010",
    "000111000", "1000001111", "1011110001", "0011110111", "1010001100", "0011010111", "1100011111", "1001100101",
    "1100101111", "0010100001", "1100000001", "0011110110", "1011100101", "1000000111", "1100011001", "1011000100",
    "00101010", "110000001", "10111010", "000001", "1001000", "1110001111", "1110000011", "00011101",
    "100011111", "0011010001", "1010001000", "1100000000", "1011100010", "1010001110", "1011001011", "1011100000",
    "000000000", "1001110111", "1011101100", "1000000110", "1011000010", "1001110100", "1011001110", "0010100111",
    "1011110110", "0010100110", "1011000111", "0001101010", "1011110111", "1000001100", "1011101111", "0001111100",
    "100010110", "100010010", "1001100100", "0001111101", "1100010000", "1000111000", "1100101101", "1000100111",
    "1001001", "1000110001", "1110000010", "1000011001", "1100010001", "00011000", "1010000001", "1000001101",
    "1110101110", "0000111100", "1010001101", "0000000011", "1000101111", "0001010111", "1011100001", "00000000101",
    "1010000000", "0001101011", "1001111101", "0001010110", "1001110101", "1011000101", "1111010", "001001",
};

// Counts characters by hand so that it can run at compile time; the table builders below depend on
// that.
static constexpr int HuffWordLength(const char *w) {
    int n = 0;
    while (w[n])
        n++;
    return n;
}

// Packs each code word into 16 bits: the length in the low 4 bits, the code above it. The first
// bit sent becomes bit 0 of the code, which is the order Huffman_WriteSymbol shifts it out. Byte
// 1, "11011", has length 5 and code 1+2+8+16 = 27, so its entry is 5 | (27 << 4) = 437.
static constexpr std::array<uint16_t, 256> HuffBuildEncodeTable() {
    std::array<uint16_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        const char *w = huffCodeWords[c];
        int len = HuffWordLength(w);
        int bits = 0;
        for (int i = 0; i < len; i++)
            bits |= (w[i] - '0') << i;
        t[c] = (uint16_t)(len | (bits << 4));
    }
    return t;
}

constexpr std::array<uint16_t, 256> huffEncodeTable = HuffBuildEncodeTable();

// Maps the next 11 stream bits straight to a byte (low 8 bits) and its code length (above them),
// so that Huffman_ReadSymbol needs one lookup instead of a bit-by-bit walk.
static constexpr std::array<uint16_t, 2048> HuffBuildDecodeTable() {
    std::array<uint16_t, 2048> t{};
    // The one 11-bit pattern that starts no code (00000000100 in stream
    // order) decodes as byte 0 with length 11.
    t[1 << 8] = (uint16_t)(11 << 8);
    for (int c = 0; c < 256; c++) {
        int len = huffEncodeTable[c] & 15;
        int bits = huffEncodeTable[c] >> 4;
        // The bits after a short code belong to the next symbol and may have any value, so the
        // entry is repeated for each of them. A 2-bit code fills 1 << 9 = 512 entries, an 11-bit
        // code just one.
        for (int high = 0; high < (1 << (11 - len)); high++)
            t[bits | (high << len)] = (uint16_t)(c | (len << 8));
    }
    return t;
}

constexpr std::array<uint16_t, 2048> huffDecodeTable = HuffBuildDecodeTable();

static constexpr bool HuffCodeIsComplete() {
    // Every pattern but the unused one is covered, and lengths are 2..11.
    for (int c = 0; c < 256; c++) {
        int len = huffEncodeTable[c] & 15;
        if (len < 2 || len > 11)
            return false;
    }
    for (int i = 0; i < 2048; i++) {
        int len = huffDecodeTable[i] >> 8;
        int c = huffDecodeTable[i] & 255;
        // A zero length means that no code word filled this entry.
        if (len == 0)
            return false;
        // The decoded byte's code must equal the low bits of the index. Index 1 << 8 is exempt
        // because it was assigned to byte 0 by hand and does not begin with that byte's code.
        if (i != (1 << 8) && (huffEncodeTable[c] >> 4) != (i & ((1 << len) - 1)))
            return false;
    }
    return true;
}
static_assert(HuffCodeIsComplete(), "the static code must be prefix-free and cover 2047/2048");


// -- Bit primitives ----------------------------------------------------------

void Huffman_WriteBit(uint8_t *buffer, int offset, int bit) {
    // The first bit of each byte overwrites the whole byte and the others are ORed in, so the
    // buffer need not be cleared, but bits must be written in rising order. Going back to a
    // multiple of 8 would wipe the seven bits after it.
    if ((offset & 7) == 0)
        buffer[offset >> 3] = (uint8_t)(bit & 1);
    else
        buffer[offset >> 3] |= (uint8_t)((bit & 1) << (offset & 7));
}

// Bits count from the low end of each byte: offset 10 is bit 2 of byte 1. There is no bounds
// check, so the caller must keep the offset inside the buffer.
int Huffman_ReadBit(const uint8_t *buffer, int offset) {
    return (buffer[offset >> 3] >> (offset & 7)) & 1;
}

// Returns the number of bits written, which the caller adds to its offset. The mask lets a
// sign-extended char through: -1 is coded as 255. The caller must have room for up to 11 bits.
int Huffman_WriteSymbol(uint8_t *buffer, int offset, int byte) {
    uint16_t e = huffEncodeTable[byte & 255];
    int len = e & 15;
    int code = e >> 4;
    for (int i = 0; i < len; i++)
        Huffman_WriteBit(buffer, offset + i, (code >> i) & 1);
    return len;
}

// Stores the byte in *out and returns its code length. Bits past bufferBytes read as zero, so the
// returned length may reach beyond the end; a caller that cares has to compare its own offset.
int Huffman_ReadSymbol(int *out, const uint8_t *buffer, int offset, int bufferBytes) {
    int byte = offset >> 3;
    uint32_t window = 0;
    // Three bytes are enough: a shift of at most 7 plus 11 code bits makes 18 of the 24 loaded.
    // Near the end only the bytes that exist are loaded.
    if (byte + 3 <= bufferBytes) {
        window = buffer[byte] | (buffer[byte + 1] << 8) | (buffer[byte + 2] << 16);
    } else {
        for (int i = 0; i < 3 && byte + i < bufferBytes; i++)
            window |= (uint32_t)buffer[byte + i] << (8 * i);
    }
    uint16_t d = huffDecodeTable[(window >> (offset & 7)) & 0x7FF];
    *out = d & 255;
    return d >> 8;
}

// -- Adaptive tree -----------------------------------------------------------
// A node list runs from the NYT node towards heavier nodes, in sibling order;
// a block is a run of neighbours of equal weight and shares one slot that
// names its leader (the last node of the run).

namespace {

// Each node sits in two structures at once: the code tree (left, right, parent) and the
// weight-ordered list (next is heavier or equal, prev lighter or equal). Block members point to
// one shared slot, so a single store through head changes the leader for all of them.
struct huffNode_t {
    huffNode_t *left, *right, *parent;
    huffNode_t *next, *prev;
    huffNode_t **head; // the block slot
    int weight;
    int symbol;
};

// The NYT node plus a leaf and an inner node for each of 256 byte values makes 513 nodes, so the
// pool cannot run out. Slots fit as well, since there are never more blocks than nodes.
constexpr int HUFF_POOL = 768;

struct huffTree_t {
    int nodesUsed;
    int slotsUsed;
    huffNode_t *root;
    huffNode_t *lhead;
    huffNode_t *loc[HUFF_NYT + 1];
    huffNode_t **freelist;
    huffNode_t nodes[HUFF_POOL];
    huffNode_t *slots[HUFF_POOL];
};

// A bounded bit stream for one coder call.
struct huffStream_t {
    uint8_t *data;
    int offset;   // running bit offset
    int limit;    // bits that may be touched
    bool overrun; // a write or read went past limit
};

// Nodes and slots are written in full when they are handed out, so only the
// header, the symbol index and the first node start cleared: clearing the
// whole pool cost more than decoding a short request.
void HuffInitTree(huffTree_t *t) {
    t->slotsUsed = 0;
    t->freelist = nullptr;
    // A null entry means the byte has not occurred yet; both Huffman_EmitSymbol and
    // Huffman_AddSymbol decide by it.
    memset(t->loc, 0, sizeof(t->loc));
    t->nodes[0] = huffNode_t{};
    t->nodesUsed = 1;
    // At the start the NYT node is the whole tree and the whole list. It stays the list head,
    // because its weight remains 0 while other nodes start at 1 and are inserted after it.
    t->root = t->lhead = t->loc[HUFF_NYT] = &t->nodes[0];
    t->root->symbol = HUFF_NYT;
}

// Freed slots are used first. While a slot is free, its own storage holds the link to the next
// free one, hence the cast.
huffNode_t **HuffGetSlot(huffTree_t *t) {
    if (t->freelist) {
        huffNode_t **s = t->freelist;
        t->freelist = (huffNode_t **)*s;
        return s;
    }
    return &t->slots[t->slotsUsed++];
}

// The link overwrites the slot's contents, so no node may still rely on it. Huffman_Increment
// frees a slot only when the node leaving was alone in its block.
void HuffFreeSlot(huffTree_t *t, huffNode_t **s) {
    *s = (huffNode_t *)t->freelist;
    t->freelist = s;
}

// Exchanges two nodes' places under their parents. Two siblings stay as they
// were, which the peer's coder does as well.
void HuffSwapTree(huffTree_t *t, huffNode_t *a, huffNode_t *b) {
    // Both parents are read before anything changes, because the old values are needed again at
    // the end. A null parent marks the root, in which case t->root is redirected instead of a
    // child link.
    huffNode_t *pa = a->parent, *pb = b->parent;
    if (pa) {
        if (pa->left == a)
            pa->left = b;
        else
            pa->right = b;
    } else {
        t->root = b;
    }
    if (pb) {
        if (pb->left == b)
            pb->left = a;
        else
            pb->right = a;
    } else {
        t->root = a;
    }
    // Only the parent links change here: each node keeps its children, so whole subtrees move
    // along with it.
    a->parent = pb;
    b->parent = pa;
}

} // namespace

void Huffman_SwapListPlaces(huffNode_t *a, huffNode_t *b);
void Huffman_Increment(huffTree_t *t, huffNode_t *node);
void Huffman_AddSymbol(huffTree_t *t, int c);

// Exchanges the list positions of two nodes and leaves the tree alone. Block slots are not touched
// either, so the caller has to correct the leader.
void Huffman_SwapListPlaces(huffNode_t *a, huffNode_t *b) {
    huffNode_t *tmp = a->next;
    a->next = b->next;
    b->next = tmp;
    tmp = a->prev;
    a->prev = b->prev;
    b->prev = tmp;
    // If the two were neighbours, the plain exchange leaves one node pointing to itself.
    // Redirecting next to the other node is enough, as the back links written below then repair
    // prev too.
    if (a->next == a)
        a->next = b;
    if (b->next == b)
        b->next = a;
    if (a->next)
        a->next->prev = a;
    if (b->next)
        b->next->prev = b;
    if (a->prev)
        a->prev->next = a;
    if (b->prev)
        b->prev->next = b;
}

// Adds one to the weight of a node and of its ancestors while keeping the list sorted by weight.
// Encoder and decoder must make exactly the same moves, or their trees differ and all later
// symbols decode wrongly.
void Huffman_Increment(huffTree_t *t, huffNode_t *node) {
    // Recursion depth is bounded by the tree height (at most 257).
    if (!node)
        return;
    // A node must be last in its block before it grows, or it would outweigh its right neighbour.
    // It trades places with the leader in tree and list; if the leader is its own parent, only the
    // list changes, since a node cannot be swapped with its ancestor.
    if (node->next && node->next->weight == node->weight) {
        huffNode_t *leader = *node->head;
        if (leader != node->parent)
            HuffSwapTree(t, leader, node);
        Huffman_SwapListPlaces(leader, node);
    }
    // The node now leaves its old block. The neighbour before it becomes leader if it has the same
    // weight, otherwise the block is empty and its slot goes back.
    if (node->prev && node->prev->weight == node->weight) {
        *node->head = node->prev;
    } else {
        *node->head = nullptr;
        HuffFreeSlot(t, node->head);
    }
    node->weight++;
    // With the new weight the node either joins the block after it, whose leader stays the same,
    // or starts a block of its own.
    if (node->next && node->next->weight == node->weight) {
        node->head = node->next->head;
    } else {
        node->head = HuffGetSlot(t);
        *node->head = node;
    }
    if (node->parent) {
        Huffman_Increment(t, node->parent);
        // The list swap above can leave a parent just before its child. Take a tree with one leaf
        // of weight 1: the list NYT, leaf, inner becomes NYT, inner, leaf; both grow to 2, and
        // this step restores NYT, leaf, inner with inner as leader.
        if (node->prev == node->parent) {
            Huffman_SwapListPlaces(node, node->parent);
            if (*node->head == node)
                *node->head = node->parent;
        }
    }
}

// Counts one occurrence of c. A known byte only gains weight; a new one splits the NYT node into
// an inner node with NYT on the left and the new leaf on the right.
void Huffman_AddSymbol(huffTree_t *t, int c) {
    if (t->loc[c]) {
        Huffman_Increment(t, t->loc[c]);
        return;
    }
    huffNode_t *leaf = &t->nodes[t->nodesUsed++];
    huffNode_t *inner = &t->nodes[t->nodesUsed++];
    huffNode_t *nyt = t->lhead;

    inner->symbol = HUFF_INTERNAL;
    inner->weight = 1;
    inner->next = nyt->next;
    if (nyt->next) {
        nyt->next->prev = inner;
        // Equal weights must share a slot, so the inner node joins an existing block of weight 1
        // and leaves its leader in place. Otherwise it leads a new block.
        if (nyt->next->weight == 1) {
            inner->head = nyt->next->head;
        } else {
            inner->head = HuffGetSlot(t);
            *inner->head = inner;
        }
    } else {
        inner->head = HuffGetSlot(t);
        *inner->head = inner;
    }
    nyt->next = inner;
    inner->prev = nyt;

    leaf->symbol = c;
    leaf->weight = 1;
    leaf->next = inner;
    inner->prev = leaf;
    // The leaf also has weight 1 and comes directly before the inner node, so it belongs to the
    // same block.
    leaf->head = inner->head;
    nyt->next = leaf;
    leaf->prev = nyt;
    leaf->left = leaf->right = nullptr;

    // The inner node takes over the place NYT had in the tree. This must precede the change of
    // nyt->parent below.
    if (nyt->parent) {
        if (nyt->parent->left == nyt)
            nyt->parent->left = inner;
        else
            nyt->parent->right = inner;
    } else {
        t->root = inner;
    }
    inner->right = leaf;
    inner->left = nyt;
    inner->parent = nyt->parent;
    nyt->parent = leaf->parent = inner;

    t->loc[c] = leaf;
    // The inner node was created with weight 1, which already counts the leaf, so the increment
    // starts one level higher.
    Huffman_Increment(t, inner->parent);
}

// Drops bits past the limit and records the overrun, so that Huffman_EncodeMessage can reject the
// result instead of checking each bit.
static void HuffPutBit(huffStream_t *s, int bit) {
    if (s->offset >= s->limit) {
        s->overrun = true;
        return;
    }
    Huffman_WriteBit(s->data, s->offset++, bit);
}

static int HuffGetBit(huffStream_t *s) {
    if (s->offset >= s->limit) {
        // The offset advances even past the end, which lets the loop in HuffDecode notice that the
        // input has run out.
        s->offset++;
        return 0;
    }
    int bit = Huffman_ReadBit(s->data, s->offset);
    s->offset++;
    return bit;
}

void Huffman_EmitPath(huffNode_t *node, huffNode_t *child, huffStream_t *out);
void Huffman_EmitSymbol(huffTree_t *t, int c, huffStream_t *out);
int Huffman_ReceiveSymbol(huffTree_t *t, huffStream_t *in);

void Huffman_EmitPath(huffNode_t *node, huffNode_t *child, huffStream_t *out) {
    // Walk up first so the step nearest the root goes out first; the depth is
    // at most the tree height.
    if (node->parent)
        Huffman_EmitPath(node->parent, node, out);
    // The starting node has no child to report and writes nothing, so a root that is itself the
    // target yields an empty path.
    if (child)
        HuffPutBit(out, node->right == child ? 1 : 0);
}

// Must run before Huffman_AddSymbol for the same byte, since the receiver has not yet updated its
// tree. For "aa" the first byte costs 8 raw bits, as NYT is the root; the second costs a single 1
// bit.
void Huffman_EmitSymbol(huffTree_t *t, int c, huffStream_t *out) {
    if (t->loc[c]) {
        Huffman_EmitPath(t->loc[c], nullptr, out);
        return;
    }
    Huffman_EmitPath(t->loc[HUFF_NYT], nullptr, out);
    for (int i = 7; i >= 0; i--)
        HuffPutBit(out, (c >> i) & 1);
}

// Mirrors Huffman_EmitSymbol: a 1 bit goes right, a 0 bit left, until a leaf is reached. Arriving
// at NYT means a new byte follows as 8 raw bits, highest first. The caller then has to add the
// result to the tree.
int Huffman_ReceiveSymbol(huffTree_t *t, huffStream_t *in) {
    huffNode_t *node = t->root;
    while (node && node->symbol == HUFF_INTERNAL)
        node = HuffGetBit(in) ? node->right : node->left;
    if (!node)
        return 0;
    if (node->symbol != HUFF_NYT)
        return node->symbol;
    int c = 0;
    for (int i = 0; i < 8; i++)
        c = (c << 1) | HuffGetBit(in);
    return c;
}

// -- Whole-message coders ----------------------------------------------------
static uint8_t huffScratch[HUFF_SCRATCH_BYTES];

// Compresses the message from offset to its end in place; the bytes before offset stay readable.
// The output begins with the uncompressed length, high byte first. The work is done in the scratch
// buffer shared with HuffDecode, so calls must not overlap.
void Huffman_EncodeMessage(msg_t *msg, int offset) {
    int n = msg->size - offset;
    if (n <= 0 || offset < 0)
        return;
    if (n > 0xFFFF)
        n = 0xFFFF; // the length field has 16 bits
    int room = msg->maxsize - offset;
    if (room > HUFF_SCRATCH_BYTES)
        room = HUFF_SCRATCH_BYTES;
    // Two length bytes and at least one byte of code have to fit.
    if (room < 3) {
        msg->overflowed = 1;
        return;
    }
    huffTree_t tree;
    HuffInitTree(&tree);
    memset(huffScratch, 0, (size_t)room);
    huffScratch[0] = (uint8_t)(n >> 8);
    huffScratch[1] = (uint8_t)n;
    huffStream_t out = {huffScratch, 16, room * 8, false};
    const uint8_t *in = msg->data + offset;
    for (int i = 0; i < n && !out.overrun; i++) {
        Huffman_EmitSymbol(&tree, in[i], &out);
        Huffman_AddSymbol(&tree, in[i]);
    }
    // Adds a byte even when the bits end on a byte boundary: 25 bits give 4 bytes, and 24 bits
    // give 4 as well. That extra byte is zero from the memset, and it can itself be what makes the
    // result too long.
    int outLength = (out.offset + 8) >> 3;
    if (out.overrun || outLength > room) {
        // The compressed tail would not fit: keep the message, report it.
        msg->overflowed = 1;
        return;
    }
    // Copied back only now, because the input is read from this same place while coding.
    memcpy(msg->data + offset, huffScratch, (size_t)outLength);
    msg->size = offset + outLength;
}

// Expands the tail in place, rebuilding the encoder's tree symbol by symbol. With line set it
// stops after the first zero byte or newline, which is kept in the output.
static void HuffDecode(msg_t *msg, int offset, int limit, bool line) {
    int n = msg->size - offset;
    if (n <= 0 || offset < 0 || msg->size > msg->maxsize)
        return;
    int count = msg->data[offset] * 256 + (n > 1 ? msg->data[offset + 1] : 0);
    // The length comes from the message itself, so it is cut to what the message buffer can hold.
    if (count > msg->maxsize - offset)
        count = msg->maxsize - offset;
    if (count > limit)
        count = limit;
    huffTree_t tree;
    HuffInitTree(&tree);
    memset(huffScratch, 0, (size_t)count);
    // Coding starts at bit 16, after the length field. The limit counts from offset and includes
    // that field.
    huffStream_t in = {msg->data + offset, 16, n * 8, false};
    for (int j = 0; j < count; j++) {
        // When the input ends early, count is left as it is: the remaining output stays zero from
        // the memset and still counts in msg->size.
        if ((in.offset >> 3) > n)
            break;
        int c = Huffman_ReceiveSymbol(&tree, &in);
        huffScratch[j] = (uint8_t)c;
        Huffman_AddSymbol(&tree, c);
        if (line && (c == 0 || c == '\n')) {
            count = j + 1;
            break;
        }
    }
    memcpy(msg->data + offset, huffScratch, (size_t)count);
    msg->size = offset + count;
}

void Huffman_DecodeMessage(msg_t *msg, int offset) { HuffDecode(msg, offset, HUFF_SCRATCH_BYTES, false); }

void Huffman_DecodeLine(msg_t *msg, int offset, int maxBytes) {
    HuffDecode(msg, offset, maxBytes < 0 ? 0 : maxBytes, true);
}
