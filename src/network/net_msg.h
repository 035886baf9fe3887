// Message buffers, bit I/O, the static and adaptive Huffman coders and the
// delta coders of the wire records.
#pragma once

#include <array>
#include <bit>
#include <cstring>

#include "vt_netrecords.h"
#include "vt_types.h"

constexpr int MAX_MSGLEN = 16384;
// A receive buffer: a whole message plus the 4-byte sequence a reassembled
// fragmented message carries in front.
constexpr int NET_RECV_BUFFER_BYTES = MAX_MSGLEN + 4;

// A message buffer over caller-owned bytes.
//   out-of-band mode: raw little-endian bytes at data[size] / data[readPos]
//   bit mode: bit k is bit (k & 7) of data[k >> 3]; whole bytes go through
//             the static Huffman code, the odd low bits of a value go raw
struct msg_t {
    int32_t overflowed;  // a write ended past bitCapacity; later writes ignored
    int32_t outOfBand;   // 1 raw bytes, 0 bit mode
    uint8_t *data;       // not owned
    int32_t maxsize;     // bytes of data
    int32_t bitCapacity; // maxsize * 8
    int32_t size;        // bytes in use
    int32_t readPos;     // bytes consumed
    int32_t bitPos;      // read or write position in bits
};
static_assert(sizeof(msg_t) == 40);
static_assert(offsetof(msg_t, data) == 8);
static_assert(offsetof(msg_t, maxsize) == 16);
static_assert(offsetof(msg_t, bitPos) == 32);

// -- set-up ------------------------------------------------------------------
void MSG_Setup(msg_t *msg, uint8_t *buffer, int length);
void MSG_SetupOutOfBand(msg_t *msg, uint8_t *buffer, int length);
void MSG_Reset(msg_t *msg);
void MSG_SetBitMode(msg_t *msg);
void MSG_StartReading(msg_t *msg);
void MSG_StartReadingOutOfBand(msg_t *msg);
// Copies source into buffer; a buffer smaller than the source's size is a
// drop error. The copy's capacity is the smaller of length and the source's.
void MSG_Copy(msg_t *dest, uint8_t *buffer, int length, const msg_t *src);

// -- bits --------------------------------------------------------------------
void MSG_PutBits(msg_t *msg, int32_t value, int bits);
// The word writer below for bit mode away from the buffer's end; everything else (out-of-band
// mode, an overflowed message, bad counts, the last bytes of the buffer) bit by bit.
void MSG_WriteBitsCareful(msg_t *msg, int32_t value, int bits);
inline void MSG_WriteBits(msg_t *msg, int32_t value, int bits);
int32_t MSG_GetBits(msg_t *msg, int bits);

// -- typed writers -----------------------------------------------------------
void MSG_PutChar(msg_t *msg, int value);
void MSG_PutByte(msg_t *msg, int value);
void MSG_PutShort(msg_t *msg, int value);
void MSG_PutLong(msg_t *msg, int32_t value);
void MSG_PutFloat(msg_t *msg, float value);
void MSG_PutBytes(msg_t *msg, const void *bytes, int count);
void MSG_PutAngle8(msg_t *msg, float degrees);
void MSG_PutAngle16(msg_t *msg, float degrees);
void MSG_WriteString(msg_t *msg, const char *text);
void MSG_WriteBigString(msg_t *msg, const char *text);

// -- typed readers (past the end: -1, -1.0f, the angle of -1, 0xFF bytes) ----
int MSG_GetChar(msg_t *msg);
int MSG_GetByte(msg_t *msg);
int MSG_GetShort(msg_t *msg);
int32_t MSG_GetLong(msg_t *msg);
float MSG_GetFloat(msg_t *msg);
float MSG_GetAngle16(msg_t *msg);
int MSG_GetEntityNumber(msg_t *msg);
void MSG_GetBytes(msg_t *msg, void *buffer, int count);
// The text stays valid until the next call of the same reader.
const char *MSG_GetString(msg_t *msg);
const char *MSG_GetBigString(msg_t *msg);
const char *MSG_GetLine(msg_t *msg);

int32_t MSG_StringKey(const char *text, int length);

// -- Huffman coding ----------------------------------------------------------
constexpr int HUFF_NYT = 256;
constexpr int HUFF_INTERNAL = 257;
constexpr int HUFF_SCRATCH_BYTES = 65536;

// Static-code entries: bits 0-3 length, bits 4-14 the code, first bit in bit 4.
extern const std::array<uint16_t, 256> huffEncodeTable;
// Indexed by the next 11 stream bits: low byte the value, high byte the length.
extern const std::array<uint16_t, 2048> huffDecodeTable;

void Huffman_WriteBit(uint8_t *buffer, int offset, int bit);
int Huffman_ReadBit(const uint8_t *buffer, int offset);
int Huffman_WriteSymbol(uint8_t *buffer, int offset, int byte);
// bufferBytes bounds the read: bits past it count as 0.
int Huffman_ReadSymbol(int *out, const uint8_t *buffer, int offset, int bufferBytes);
// Compresses data[offset..size) in place; when the result would not fit the
// buffer the message is left as it was and marked overflowed.
void Huffman_EncodeMessage(msg_t *msg, int offset);
void Huffman_DecodeMessage(msg_t *msg, int offset);
// Decodes only the part a text line read from offset on can use: up to the
// first 0 or newline, and at most maxBytes. The line read afterwards is the
// one a whole decode gives; the bytes after it are not decoded.
void Huffman_DecodeLine(msg_t *msg, int offset, int maxBytes);

// -- the word bit writer ------------------------------------------------------
// A bit-mode value goes on the wire as its odd low bits raw, then each whole byte's static code:
// at most 7 + 4 x 11 = 51 bits, composed in one 64-bit word and merged into the one or two
// 8-byte words of the buffer (counted from data) that it reaches. Consecutive values reload the
// word just stored, at the same place and size, so the store is forwarded to the next load.
// The bytes come out as bit-by-bit writing makes them: the first byte keeps what it holds when
// the value starts inside it, every later byte the value reaches starts clean, bytes past the
// value are left alone:
//
//   word at data + 8 * (bitPos >> 6)                     the next word, when reached
//   |kept bytes|first byte: kept | code ...|clean ...|kept|  ... code |clean|kept ...|
static_assert(std::endian::native == std::endian::little, "a word's bit k is bit k & 7 of its byte k >> 3");

inline uint64_t MSG_BitModeCode(uint32_t v, int m, int *length) {
    if (m < 32)
        v &= (1u << m) - 1;
    const int odd = m & 7;
    uint64_t code = v & ((1u << odd) - 1);
    int n = odd;
    v >>= odd;
    for (int i = odd; i < m; i += 8, v >>= 8) {
        const uint16_t e = huffEncodeTable[v & 255];
        code |= (uint64_t)(e >> 4) << n;
        n += e & 15;
    }
    *length = n;
    return code;
}

// False, with nothing written, when the words the value reaches leave the buffer or the value
// would end on or past its last bit. Up to 64 bits.
inline bool MSG_StoreCode(msg_t *msg, uint64_t code, int length) {
    const int pos = msg->bitPos;
    if (pos < 0 || pos + length >= msg->bitCapacity)
        return false;
    const int off = pos & 63, end = off + length; // length <= 64 (a run), end < 128
    uint8_t *p = msg->data + 8 * (pos >> 6);
    if (8 * (pos >> 6) + (end > 64 ? 16 : 8) > msg->maxsize)
        return false;
    const int low = (off + 7) & ~7;  // bits kept below the value: whole bytes, the first one too
    const int high = (end + 7) & ~7; // the first bit of the bytes past the value
    uint64_t w;
    memcpy(&w, p, 8);
    uint64_t keep = low >= 64 ? ~0ull : ~(~0ull << low);
    if (high < 64)
        keep |= ~0ull << high;
    w = (w & keep) | (code << off);
    memcpy(p, &w, 8);
    if (end > 64) {
        memcpy(&w, p + 8, 8);
        const uint64_t keepHigh = high >= 128 ? 0 : ~0ull << (high - 64);
        w = (w & keepHigh) | (code >> (64 - off));
        memcpy(p + 8, &w, 8);
    }
    msg->bitPos = pos + length;
    msg->size = (msg->bitPos >> 3) + 1;
    return true;
}

inline void MSG_WriteBits(msg_t *msg, int32_t value, int bits) {
    if (bits >= -31 && bits <= 32 && bits != 0 && !msg->overflowed && !msg->outOfBand) {
        int length = 0;
        const uint64_t code = MSG_BitModeCode((uint32_t)value, bits < 0 ? -bits : bits, &length);
        if (MSG_StoreCode(msg, code, length))
            return;
    }
    MSG_WriteBitsCareful(msg, value, bits);
}

// -- runs of writes -----------------------------------------------------------
// A coder's run of writes gathered in a 64-bit accumulator and stored a word at a time: the bytes,
// size and bit position of the message are those of the same writes made one by one once the run
// ends (its destructor stores what is pending); between, msg is behind. A run keeps 16 bytes from
// the buffer's end: the writes from there on, like those of an out-of-band or overflowed message,
// go one by one through MSG_WriteBits.
struct msgBitRun_t {
    msg_t *msg;
    uint64_t pending; // coded bits not yet stored, the first in bit 0
    int count;        // how many
    bool direct;      // every later write goes straight to MSG_WriteBits
    explicit msgBitRun_t(msg_t *m) : msg(m), pending(0), count(0), direct(m->overflowed || m->outOfBand) {}
    ~msgBitRun_t();
    msgBitRun_t(const msgBitRun_t &) = delete;
    msgBitRun_t &operator=(const msgBitRun_t &) = delete;
};

inline void MSG_RunFlush(msgBitRun_t *run) {
    if (run->count && !MSG_StoreCode(run->msg, run->pending, run->count))
        for (int i = 0; i < run->count; i++) // the run stays clear of the end, but bits are bits
            MSG_WriteBitsCareful(run->msg, (int32_t)(run->pending >> i) & 1, 1);
    run->pending = 0;
    run->count = 0;
}
inline msgBitRun_t::~msgBitRun_t() { MSG_RunFlush(this); }

inline void MSG_RunBits(msgBitRun_t *run, int32_t value, int bits) {
    if (!run->direct) {
        if (bits >= -31 && bits <= 32 && bits != 0) {
            int length = 0;
            const uint64_t code = MSG_BitModeCode((uint32_t)value, bits < 0 ? -bits : bits, &length);
            if (run->msg->bitPos + run->count + length + 128 <= run->msg->bitCapacity) {
                if (run->count + length > 64)
                    MSG_RunFlush(run);
                run->pending |= code << run->count;
                run->count += length;
                return;
            }
        }
        MSG_RunFlush(run);
        run->direct = true;
    }
    MSG_WriteBits(run->msg, value, bits);
}

// -- delta coding ------------------------------------------------------------
struct deltaField_t {
    const char *name;
    int32_t offset;
    int32_t bits; // 0 float, > 0 unsigned integer, < 0 signed integer
};
constexpr int ENTITY_DELTA_FIELDS = 51;
constexpr int PLAYER_DELTA_FIELDS = 48;
extern const deltaField_t entityDeltaTable[ENTITY_DELTA_FIELDS];
extern const deltaField_t playerDeltaTable[PLAYER_DELTA_FIELDS];

void MSG_PutDeltaUserCommand(msg_t *msg, int32_t key, const userCommand_t *from, const userCommand_t *to);
void MSG_GetDeltaUserCommand(msg_t *msg, int32_t key, const userCommand_t *from, userCommand_t *to);
void MSG_WriteDeltaEntity(msg_t *msg, const entityState *from, const entityState *to, bool force);
void MSG_GetDeltaEntity(msg_t *msg, const entityState *from, entityState *to, int number);
void MSG_PutDeltaPlayerState(msg_t *msg, const playerState *from, const playerState *to);
void MSG_GetDeltaPlayerState(msg_t *msg, const playerState *from, playerState *to);
void MSG_ChangeVectorsCmd();
