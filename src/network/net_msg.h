// Message buffers, bit I/O, the static and adaptive Huffman coders and the
// delta coders of the wire records.
#pragma once

#include <array>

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
void MSG_WriteBits(msg_t *msg, int32_t value, int bits);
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
