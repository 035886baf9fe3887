// Message buffers: out-of-band and bit-mode writing and reading, the typed
// values built on them, strings, copying and the string key.
#include "network/net_msg.h"

#include <cmath>
#include <cstring>

#include "common/common.h"

// -- Set-up ------------------------------------------------------------------

void MSG_Setup(msg_t *msg, uint8_t *buffer, int length) {
    memset(msg, 0, sizeof(*msg));
    // A negative length gives a buffer with no room: the first write overflows instead of touching
    // memory.
    if (length < 0)
        length = 0;
    msg->data = buffer;
    msg->maxsize = length;
    msg->bitCapacity = length * 8;
}

void MSG_SetupOutOfBand(msg_t *msg, uint8_t *buffer, int length) {
    MSG_Setup(msg, buffer, length);
    msg->outOfBand = 1;
}

// Keeps the buffer, its capacity, the mode and readPos. Old bytes stay in the buffer, which is
// harmless because the writers overwrite a byte when they enter it at its first bit.
void MSG_Reset(msg_t *msg) {
    msg->size = 0;
    msg->overflowed = 0;
    msg->bitPos = 0;
}

// The position is left alone: raw writes and reads move bitPos by 8 a byte, so after a 4-byte raw
// header bit mode carries on at bit 32.
void MSG_SetBitMode(msg_t *msg) { msg->outOfBand = 0; }

void MSG_StartReading(msg_t *msg) {
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->outOfBand = 0;
}

void MSG_StartReadingOutOfBand(msg_t *msg) {
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->outOfBand = 1;
}

void MSG_Copy(msg_t *dest, uint8_t *buffer, int length, const msg_t *src) {
    if (length < src->size)
        Com_RaiseError(ERROR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
    *dest = *src;
    // Must follow the struct copy, which has just pointed dest at the source's bytes.
    dest->data = buffer;
    // The copy may not claim more room than its own buffer has.
    if (length < dest->maxsize) {
        dest->maxsize = length;
        dest->bitCapacity = length * 8;
    }
    if (src->size > 0)
        memcpy(buffer, src->data, (size_t)src->size);
}

// -- Bit writing -------------------------------------------------------------

// Bytes in use for a bit position: the byte holding the next bit counts, but
// a stream that fills the buffer exactly uses maxsize bytes, not one more.
static inline int MSG_BytesForBitPos(const msg_t *msg) {
    // At bit 5 one byte is in use and at bit 8 already two; a 2-byte buffer filled to bit 16
    // reports 2, not 3.
    if (msg->bitPos == msg->bitCapacity)
        return msg->maxsize;
    return (msg->bitPos >> 3) + 1;
}

// The position advances even when the bit is dropped for lack of room; callers detect the overflow
// by bitPos > bitCapacity. bit must be 0 or 1, since it is stored unmasked.
static inline void MSG_PutRawBit(msg_t *msg, int bit) {
    int pos = msg->bitPos;
    if (pos < msg->bitCapacity) {
        // Same rule as Huffman_WriteBit, inlined for the delta coders.
        if ((pos & 7) == 0)
            msg->data[pos >> 3] = (uint8_t)bit;
        else
            msg->data[pos >> 3] |= (uint8_t)(bit << (pos & 7));
    }
    msg->bitPos = pos + 1;
}

static inline void MSG_PutSymbol(msg_t *msg, int byte) {
    uint16_t e = huffEncodeTable[byte & 255];
    int len = e & 15;
    uint32_t code = e >> 4;
    int pos = msg->bitPos;
    if (pos + len <= msg->bitCapacity) {
        // Same bytes as bit-by-bit writing: the first byte is OR-ed into,
        // every later byte the code reaches starts clean.
        uint8_t *p = msg->data + (pos >> 3);
        // A code is at most 11 bits, so with a shift of up to 7 it spans at most 18 bits, or three
        // bytes. At shift 5 an 11-bit code ends exactly on bit 16, and p[2], perhaps outside the
        // buffer, is not touched.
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
    // The code crosses the end: the bits that fit are stored, the rest only move bitPos past the
    // capacity, which marks the overflow in the caller.
    for (int i = 0; i < len; i++)
        MSG_PutRawBit(msg, (code >> i) & 1);
}

// A negative count means a signed value, but only the reader cares: the writer sends the low m
// bits either way. The overflowed flag is not tested on entry, so callers check it first.
void MSG_PutBits(msg_t *msg, int32_t value, int bits) {
    int m = bits < 0 ? -bits : bits;
    if (m == 0 || m > 32)
        Com_RaiseError(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    uint32_t v = (uint32_t)value;
    if (msg->outOfBand) {
        if (m != 8 && m != 16 && m != 32)
            Com_RaiseError(ERROR_DROP, "can't write %d bits", m);
        int bytes = m / 8;
        // All or nothing: a raw value that does not fit leaves the bytes, size and bitPos as they
        // were.
        if (msg->size < 0 || msg->size + bytes > msg->maxsize) {
            msg->overflowed = 1;
            return;
        }
        // Low byte first: 0x1234 in 16 bits goes out as 34 12.
        for (int i = 0; i < bytes; i++)
            msg->data[msg->size + i] = (uint8_t)(v >> (8 * i));
        msg->size += bytes;
        msg->bitPos += m;
    } else {
        int length = 0;
        const uint64_t code = MSG_BitModeCode(v, m, &length); // before length is read
        // On success bitPos and size are already updated and lie short of the end, so the overflow
        // test below can be skipped.
        if (MSG_StoreCode(msg, code, length))
            return;
        // The last bytes of the buffer: each raw bit and code tested against the capacity.
        if (m < 32)
            v &= (1u << m) - 1;
        // The bits beyond whole bytes go first, raw. The 10-bit value 0x2A5 sends its low two
        // bits, 01, then 0xA9 as one symbol. MSG_GetBits relies on this order.
        int odd = m & 7;
        for (int i = 0; i < odd; i++)
            MSG_PutRawBit(msg, (v >> i) & 1);
        if (odd)
            v >>= odd;
        for (int i = 0; i < (m - odd); i += 8)
            MSG_PutSymbol(msg, (v >> i) & 255);
        msg->size = MSG_BytesForBitPos(msg);
    }
    // Reached with the position past the end only when some bits were dropped; size may then be
    // one or more bytes too large and is cut back to the buffer.
    if (msg->bitPos > msg->bitCapacity) {
        msg->overflowed = 1;
        if (msg->size > msg->maxsize)
            msg->size = msg->maxsize;
    }
}

void MSG_WriteBitsCareful(msg_t *msg, int32_t value, int bits) {
    // Narrower than MSG_PutBits, which lets -32 through.
    if (bits == 0 || bits < -31 || bits > 32)
        Com_RaiseError(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
    if (msg->overflowed)
        return;
    // A single bit has no symbol part, so the general path would end in the same raw bit; this
    // spares the detour.
    if (bits == 1 && !msg->outOfBand) {
        MSG_PutRawBit(msg, value & 1);
        msg->size = MSG_BytesForBitPos(msg);
        if (msg->bitPos > msg->bitCapacity) {
            msg->overflowed = 1;
            // In a 100-byte buffer bit 801 would count as 101 bytes.
            msg->size = msg->maxsize;
        }
        return;
    }
    MSG_PutBits(msg, value, bits);
}

// -- Bit reading -------------------------------------------------------------

static inline int MSG_GetRawBit(const msg_t *msg, int pos) {
    if (pos >= msg->bitCapacity)
        return 0;
    return (msg->data[pos >> 3] >> (pos & 7)) & 1;
}

// One static-code symbol at pos: (length << 8) | byte. Bits past the buffer
// read as 0.
static inline int MSG_ReadSymbolAt(const msg_t *msg, int pos) {
    int byte = pos >> 3;
    uint32_t window;
    // Four bytes leave at least 25 bits after the shift by pos & 7, more than the 11 the table
    // needs. Near the end the window is built from the bytes that exist, the others being 0.
    if (byte + 4 <= msg->maxsize) {
        memcpy(&window, msg->data + byte, 4);
    } else {
        window = 0;
        for (int i = 0; byte + i < msg->maxsize && i < 4; i++)
            window |= (uint32_t)msg->data[byte + i] << (8 * i);
    }
    return huffDecodeTable[(window >> (pos & 7)) & 0x7FF];
}

// Counts bytes as MSG_BytesForBitPos does for the writer, so a reader that took exactly what was
// written has readPos equal to size. Reading on within the last byte in use goes unnoticed; going
// beyond it makes readPos larger than size.
static inline void MSG_SetReadPos(msg_t *msg, int pos) {
    msg->bitPos = pos;
    msg->readPos = (pos == msg->bitCapacity) ? msg->maxsize : (pos >> 3) + 1;
}

// A negative count asks for sign extension. Running past the data is no error here: missing bits
// read as 0, and the typed readers compare readPos with size afterwards.
int32_t MSG_GetBits(msg_t *msg, int bits) {
    int m = bits < 0 ? -bits : bits;
    if (m > 32)
        Com_RaiseError(ERROR_DROP, "can't read %d bits", m);
    if (msg->bitPos >= msg->bitCapacity) {
        // Nothing left to read; mark the reader past the data so the typed
        // readers report it even when the data fills the whole buffer.
        msg->readPos = msg->maxsize + 1;
        return 0;
    }
    uint32_t value = 0;
    if (msg->outOfBand) {
        if (m != 8 && m != 16 && m != 32)
            Com_RaiseError(ERROR_DROP, "can't read %d bits", m);
        int bytes = m / 8;
        for (int i = 0; i < bytes; i++) {
            // Each byte is tested by itself, yet readPos advances by the full width, so a value
            // cut off by the end is still seen as past it.
            int at = msg->readPos + i;
            if (at >= 0 && at < msg->maxsize)
                value |= (uint32_t)msg->data[at] << (8 * i);
        }
        msg->readPos += bytes;
        msg->bitPos += m;
        // Raw 16-bit values come back signed whatever the sign of bits, while 8-bit ones do so
        // only for -8. Bit mode returns 65535 for a plain 16 with all bits set, which is why
        // MSG_GetShort casts.
        if (m == 16)
            return (int16_t)value;
        if (bits == -8)
            return (int8_t)value;
        return (int32_t)value;
    }
    int pos = msg->bitPos;
    if (m == 1) {
        int bit = MSG_GetRawBit(msg, pos);
        MSG_SetReadPos(msg, pos + 1);
        return bits < 0 ? -bit : bit;
    }
    if (m == 8) {
        // The entry carries the code length above the byte; the casts and masks below strip it.
        int d = MSG_ReadSymbolAt(msg, pos);
        MSG_SetReadPos(msg, pos + (d >> 8));
        return bits < 0 ? (int8_t)d : (d & 255);
    }
    int odd = m & 7;
    for (int i = 0; i < odd; i++)
        value |= (uint32_t)MSG_GetRawBit(msg, pos++) << i;
    for (int i = odd; i < m; i += 8) {
        int d = MSG_ReadSymbolAt(msg, pos);
        pos += d >> 8;
        value |= (uint32_t)(d & 255) << i;
    }
    MSG_SetReadPos(msg, pos);
    // Copies the sign bit upwards: 0x2A5 read with -10 has bit 9 set and becomes 677 - 1024 =
    // -347. A 32-bit value needs nothing, and shifting 1u by 32 would be undefined.
    if (bits < 0 && m < 32 && (value & (1u << (m - 1))))
        value |= ~((1u << m) - 1);
    return (int32_t)value;
}

// -- Typed writers -----------------------------------------------------------

// Truncation toward zero as the hardware does it: values with no 32-bit
// integer form (NaN, out of range) give INT_MIN instead of undefined behaviour.
static int32_t MSG_TruncToInt(double v) {
    // Written as a negated range test because each comparison with NaN is false, which sends NaN
    // to INT32_MIN too.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return (int32_t)v;
}

void MSG_PutChar(msg_t *msg, int value) {
    if (!msg->overflowed)
        MSG_PutBits(msg, value, 8);
}
void MSG_PutByte(msg_t *msg, int value) {
    if (msg->overflowed)
        return;
    // 11 bits is the longest code, so with that much room the symbol cannot overflow and no test
    // is needed after it.
    if (!msg->outOfBand && msg->bitPos + 11 <= msg->bitCapacity) {
        // One code alone: byte stores beat the word's load and store here.
        MSG_PutSymbol(msg, value & 255);
        msg->size = MSG_BytesForBitPos(msg);
        return;
    }
    MSG_PutBits(msg, value, 8);
}
void MSG_PutShort(msg_t *msg, int value) {
    if (!msg->overflowed)
        MSG_PutBits(msg, value, 16);
}
void MSG_PutLong(msg_t *msg, int32_t value) {
    if (!msg->overflowed)
        MSG_PutBits(msg, value, 32);
}
void MSG_PutFloat(msg_t *msg, float value) {
    int32_t bits;
    memcpy(&bits, &value, 4);
    if (!msg->overflowed)
        MSG_PutBits(msg, bits, 32);
}
void MSG_PutBytes(msg_t *msg, const void *bytes, int count) {
    const uint8_t *p = (const uint8_t *)bytes;
    // A block that does not fit takes the loop below instead, which stores the bytes that still
    // have room before it marks the overflow. Bit mode takes the loop as well, each byte being
    // coded.
    if (count > 0 && msg->outOfBand && !msg->overflowed && msg->size >= 0 && msg->size + count <= msg->maxsize) {
        // Raw bytes in out-of-band mode: one copy, same result as byte by byte.
        memcpy(msg->data + msg->size, p, (size_t)count);
        msg->size += count;
        msg->bitPos += 8 * count;
        if (msg->bitPos > msg->bitCapacity)
            msg->overflowed = 1;
        return;
    }
    for (int i = 0; i < count && !msg->overflowed; i++)
        MSG_PutBits(msg, p[i], 8);
}
// Maps a full turn to 256 steps; the mask wraps other turns: 90 gives 64, 450 also 64, and -90
// gives 192.
void MSG_PutAngle8(msg_t *msg, float degrees) {
    if (!msg->overflowed)
        MSG_PutBits(msg, MSG_TruncToInt((double)(degrees * 256.0f / 360.0f)) & 255, 8);
}
// 65536 steps a turn. MSG_GetAngle16 reads them as signed, so 270 is sent as 49152 and comes back
// as -90.
void MSG_PutAngle16(msg_t *msg, float degrees) {
    if (!msg->overflowed)
        MSG_PutBits(msg, MSG_TruncToInt((double)(degrees * 65536.0f / 360.0f)) & 65535, 16);
}

static void MSG_PutText(msg_t *msg, const char *text, int limit, const char *warning) {
    if (text) {
        size_t len = strnlen(text, (size_t)limit);
        // A text with no terminator within limit bytes is not cut short but dropped whole: the
        // reader gets an empty string. The longest text sent has limit - 1 characters.
        if ((int)len >= limit) {
            Com_Print("%s", warning);
        } else {
            for (size_t i = 0; i < len && !msg->overflowed; i++) {
                uint8_t c = (uint8_t)text[i];
                // The same replacement is made in MSG_GetText and MSG_StringKey, so a text and its
                // received form give the same key.
                if (c == '%' || c > 127)
                    c = '.';
                MSG_PutBits(msg, c, 8);
            }
        }
    }
    // Written for a null or dropped text too, so the reader finds a string in each case.
    MSG_PutByte(msg, 0);
}

void MSG_WriteString(msg_t *msg, const char *text) {
    MSG_PutText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS\n");
}
void MSG_WriteBigString(msg_t *msg, const char *text) {
    MSG_PutText(msg, text, BIG_INFO_STRING, "MSG_WriteBigString: BIG_INFO_STRING\n");
}

// -- Typed readers -----------------------------------------------------------

static inline bool MSG_PastEnd(const msg_t *msg) { return msg->readPos > msg->size; }

// Like the other typed readers it reads first and tests afterwards, since only the new position
// tells whether the data sufficed. A real byte 0xFF also gives -1 here; MSG_GetByte keeps the two
// apart as 255 and -1.
int MSG_GetChar(msg_t *msg) {
    int c = (int8_t)MSG_GetBits(msg, 8);
    return MSG_PastEnd(msg) ? -1 : c;
}
int MSG_GetByte(msg_t *msg) {
    int pos = msg->bitPos;
    if (!msg->outOfBand && pos < msg->bitCapacity) {
        // The common case of every bit-mode message, kept free of calls.
        int d = MSG_ReadSymbolAt(msg, pos);
        MSG_SetReadPos(msg, pos + (d >> 8));
        return MSG_PastEnd(msg) ? -1 : (d & 255);
    }
    // Raw mode, or bit mode with nothing left, where MSG_GetBits sets readPos past the end and -1
    // follows.
    int c = (uint8_t)MSG_GetBits(msg, 8);
    return MSG_PastEnd(msg) ? -1 : c;
}
int MSG_GetShort(msg_t *msg) {
    int c = (int16_t)MSG_GetBits(msg, 16);
    return MSG_PastEnd(msg) ? -1 : c;
}
int32_t MSG_GetLong(msg_t *msg) {
    int32_t c = MSG_GetBits(msg, 32);
    return MSG_PastEnd(msg) ? -1 : c;
}
float MSG_GetFloat(msg_t *msg) {
    int32_t bits = MSG_GetBits(msg, 32);
    if (MSG_PastEnd(msg))
        return -1.0f;
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
float MSG_GetAngle16(msg_t *msg) {
    int v = (int16_t)MSG_GetBits(msg, 16);
    if (MSG_PastEnd(msg))
        v = -1;
    return (float)(v * 360.0 / 65536.0);
}
// Ten bits, 0 to 1023. Bit mode only: a raw read of this width is a drop error.
int MSG_GetEntityNumber(msg_t *msg) {
    int v = MSG_GetBits(msg, 10);
    return MSG_PastEnd(msg) ? -1 : v;
}
// Gives no sign of a short message; a caller that needs to know must compare readPos with size.
void MSG_GetBytes(msg_t *msg, void *buffer, int count) {
    uint8_t *p = (uint8_t *)buffer;
    for (int i = 0; i < count; i++)
        p[i] = (uint8_t)MSG_GetByte(msg);
}

static const char *MSG_GetText(msg_t *msg, char *buffer, int size, bool line) {
    int l = 0;
    for (;;) {
        int c = MSG_GetByte(msg);
        if (c == -1 || c == 0)
            break;
        if (line && c == '\n')
            break;
        // Tested after the terminators, so a text of exactly size - 1 characters still has its
        // closing 0 consumed and the next read starts behind it.
        if (l >= size - 1)
            break; // the byte just read is dropped; the rest stays unread
        if (c == '%' || c > 127)
            c = '.';
        buffer[l++] = (char)c;
    }
    buffer[l] = 0;
    return buffer;
}

// Each of the three text readers has its own buffer, so a result here survives a call of
// MSG_GetBigString or MSG_GetLine.
const char *MSG_GetString(msg_t *msg) {
    static char text[MAX_STRING_CHARS];
    return MSG_GetText(msg, text, sizeof(text), false);
}
const char *MSG_GetBigString(msg_t *msg) {
    static char text[BIG_INFO_STRING];
    return MSG_GetText(msg, text, sizeof(text), false);
}
// The newline is consumed but not stored.
const char *MSG_GetLine(msg_t *msg) {
    static char text[MAX_STRING_CHARS];
    return MSG_GetText(msg, text, sizeof(text), true);
}

// -- String key --------------------------------------------------------------

int32_t MSG_StringKey(const char *text, int length) {
    if (length <= 0 || !text)
        return 0;
    uint32_t h = 0;
    for (int i = 0; i < length && text[i]; i++) {
        // The signed cast makes bytes above 127 negative on every platform, so the test below
        // matches the writer's c > 127.
        int c = (signed char)text[i];
        if (c == '%' || c < 0)
            c = '.';
        // The weight grows with the position, so the order of characters counts. "ab" sums to 97 *
        // 119 + 98 * 120 = 23303, and folding in 23303 >> 10 = 22 gives the key 23313.
        h += (uint32_t)c * (uint32_t)(119 + i);
    }
    // The shifts work on the signed value and repeat its top bit; unsigned shifts would give other
    // keys for sums from 2^31 on.
    int32_t s = (int32_t)h;
    return s ^ (s >> 10) ^ (s >> 20);
}
