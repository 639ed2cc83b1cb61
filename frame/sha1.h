// SHA-1 (FIPS 180-1) for the UsernameToken password digest, kept in the
// library so the check needs no crypto dependency. A context is reset, fed any
// number of times and read once; after the digest is taken, further input
// marks the context corrupted (3), as does a bit count past 2^64 (1).
#pragma once

#include <stdint.h>

struct Sha1Context {
    uint32_t intermediate_hash[5];
    uint32_t length_low;       // message length in bits, low word
    uint32_t length_high;      // message length in bits, high word
    int16_t block_index;       // next free byte of block
    uint8_t block[64];
    int32_t computed;          // 1 once the digest has been taken
    int32_t corrupted;         // 0, or the result code that stops further use
};

// 0, or 1 when ctx is absent.
int Sha1Reset(Sha1Context *ctx);

// 0 for length 0 (before any other test); 1 for absent ctx or bytes; 3 after
// the digest was taken (and the context becomes corrupted); else the corrupted
// code, or 0. The call during which the bit count wraps still returns 0.
int Sha1Input(Sha1Context *ctx, const unsigned char *bytes, unsigned length);

// 1 for absent ctx or digest; the corrupted code; else 0. Pads only at the
// first call; later calls write the same digest again.
int Sha1Result(Sha1Context *ctx, unsigned char digest[20]);

// Compresses block into the hash words and sets block_index to 0.
void Sha1ProcessBlock(Sha1Context *ctx);
