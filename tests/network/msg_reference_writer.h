// The bit writer as it was before the word writer: one call per raw bit and per byte code, each
// with its own bounds test. Kept as the reference the tests and the benchmark compare against.
#pragma once

#include "common/common.h"
#include "network/net_msg.h"

inline int MSGRef_BytesForBitPos(const msg_t *msg) {
    if (msg->bitPos == msg->bitCapacity)
        return msg->maxsize;
    return (msg->bitPos >> 3) + 1;
}

inline void MSGRef_PutRawBit(msg_t *msg, int bit) {
    int pos = msg->bitPos;
    if (pos < msg->bitCapacity) {
        if ((pos & 7) == 0)
            msg->data[pos >> 3] = (uint8_t)bit;
        else
            msg->data[pos >> 3] |= (uint8_t)(bit << (pos & 7));
    }
    msg->bitPos = pos + 1;
}

inline void MSGRef_PutSymbol(msg_t *msg, int byte) {
    uint16_t e = huffEncodeTable[byte & 255];
    int len = e & 15;
    uint32_t code = e >> 4;
    int pos = msg->bitPos;
    if (pos + len <= msg->bitCapacity) {
        uint8_t *p = msg->data + (pos >> 3);
        int shift = pos & 7;
        uint32_t v = code << shift;
        if (shift)
            p[0] |= (uint8_t)v;
        else
            p[0] = (uint8_t)v;
        int total = shift + len;
        if (total > 8)
            p[1] = (uint8_t)(v >> 8);
        if (total > 16)
            p[2] = (uint8_t)(v >> 16);
        msg->bitPos = pos + len;
        return;
    }
    for (int i = 0; i < len; i++)
        MSGRef_PutRawBit(msg, (code >> i) & 1);
}

inline void MSGRef_PutBits(msg_t *msg, int32_t value, int bits) {
    int m = bits < 0 ? -bits : bits;
    if (m == 0 || m > 32)
        Com_RaiseError(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    uint32_t v = (uint32_t)value;
    if (msg->outOfBand) {
        if (m != 8 && m != 16 && m != 32)
            Com_RaiseError(ERROR_DROP, "can't write %d bits", m);
        int bytes = m / 8;
        if (msg->size < 0 || msg->size + bytes > msg->maxsize) {
            msg->overflowed = 1;
            return;
        }
        for (int i = 0; i < bytes; i++)
            msg->data[msg->size + i] = (uint8_t)(v >> (8 * i));
        msg->size += bytes;
        msg->bitPos += m;
    } else {
        if (m < 32)
            v &= (1u << m) - 1;
        int odd = m & 7;
        for (int i = 0; i < odd; i++)
            MSGRef_PutRawBit(msg, (v >> i) & 1);
        if (odd)
            v >>= odd;
        for (int i = 0; i < (m - odd); i += 8)
            MSGRef_PutSymbol(msg, (v >> i) & 255);
        msg->size = MSGRef_BytesForBitPos(msg);
    }
    if (msg->bitPos > msg->bitCapacity) {
        msg->overflowed = 1;
        if (msg->size > msg->maxsize)
            msg->size = msg->maxsize;
    }
}

inline void MSGRef_WriteBits(msg_t *msg, int32_t value, int bits) {
    if (bits == 0 || bits < -31 || bits > 32)
        Com_RaiseError(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    if (msg->overflowed)
        return;
    if (bits == 1 && !msg->outOfBand) {
        MSGRef_PutRawBit(msg, value & 1);
        msg->size = MSGRef_BytesForBitPos(msg);
        if (msg->bitPos > msg->bitCapacity) {
            msg->overflowed = 1;
            msg->size = msg->maxsize;
        }
        return;
    }
    MSGRef_PutBits(msg, value, bits);
}

inline void MSGRef_PutByte(msg_t *msg, int value) {
    if (msg->overflowed)
        return;
    if (!msg->outOfBand && msg->bitPos + 11 <= msg->bitCapacity) {
        MSGRef_PutSymbol(msg, value & 255);
        msg->size = MSGRef_BytesForBitPos(msg);
        return;
    }
    MSGRef_PutBits(msg, value, 8);
}

// The delta coders once more, writing through the reference writer: the same source, so a change
// of the coders stays in step and only the writer differs. Their headers are in already, so only
// the definitions land in the namespace.
#include <cstring>
namespace refdelta {
#define MSG_RunBits(run, value, bits) MSGRef_WriteBits((run)->msg, value, bits)
#include "../../src/network/net_delta.cpp"
#undef MSG_RunBits
} // namespace refdelta
