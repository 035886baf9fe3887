// Message digests: the folded MD4 block checksum, MD5 texts and the keyed
// address digest behind connection challenges.
#pragma once

#include "vt_netaddr.h"
#include "vt_types.h"

// MD4 of the block folded to 32 bits; peers compare these numbers.
uint32_t Com_MD4Checksum(const void *data, int length);

struct md5Context_t {
    uint32_t state[4];
    uint64_t bits;      // message length so far, in bits
    uint8_t buffer[64]; // bytes of the block being filled
};

void MD5_Init(md5Context_t *ctx);
void MD5_Update(md5Context_t *ctx, const void *data, size_t length);
void MD5_Final(md5Context_t *ctx, uint8_t digest[16]);

// 32 upper-case hex digits of MD5(prefix, then the file's first bytes); ""
// when the file is missing or empty. Valid until the next call.
const char *Com_FileMD5Hex(const char *path, int maxLength, const void *prefix, int prefixLength);
// 32 upper-case hex digits of MD5(first, then second); null or non-positive
// parts are skipped. Valid until the next call.
const char *Com_BufferMD5Hex(const void *first, int firstLength, const void *second, int secondLength);

// Draws a fresh key from the system's random source; failure is fatal.
void Com_SeedKeyedDigest();
// Installs a known key (128 bytes: inner block, then outer block); tests only.
void Com_SetKeyedDigestKey(const uint8_t key[128]);
// Keyed digest over raw address bytes, the 2 port bytes as stored and the
// value; the address form below picks the bytes by address type.
uint32_t Com_KeyedDigest(const uint8_t *address, int addressLength, const uint8_t port[2], uint32_t value);
// Keyed digest of an address (bytes by type, then the port) and a value.
uint32_t Com_KeyedAddressDigest(const netAddress_t *address, uint32_t value);
