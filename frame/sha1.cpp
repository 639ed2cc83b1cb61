// SHA-1 compression and padding written from FIPS 180-1. All arithmetic is on
// uint32_t so rotations and additions wrap without undefined behaviour, and
// the message bytes are assembled big-endian by hand, so host byte order and
// alignment do not matter.
#include "frame/sha1.h"

#include <string.h>

namespace {

// n must lie between 1 and 31, since n = 0 would shift right by the full 32 bits, which is
// undefined. The callers pass 1, 5 and 30.
uint32_t Rotl(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32u - n));
}

}  // namespace

// Leaves block as it is, because block_index alone says which bytes count. A context that has
// given its digest or become corrupted takes new input only after this.
int Sha1Reset(Sha1Context *ctx)
{
    if (!ctx)
        return 1;
    ctx->intermediate_hash[0] = 0x67452301u;
    ctx->intermediate_hash[1] = 0xEFCDAB89u;
    ctx->intermediate_hash[2] = 0x98BADCFEu;
    ctx->intermediate_hash[3] = 0x10325476u;
    ctx->intermediate_hash[4] = 0xC3D2E1F0u;
    ctx->length_low = 0;
    ctx->length_high = 0;
    ctx->block_index = 0;
    ctx->computed = 0;
    ctx->corrupted = 0;
    return 0;
}

void Sha1ProcessBlock(Sha1Context *ctx)
{
    if (!ctx)
        return;
    uint32_t w[80];
    // Each byte is widened before the shift, as a promoted int could overflow at << 24. Bytes 61
    // 62 63 80 (hex) become 0x61626380.
    for (int t = 0; t < 16; ++t) {
        w[t] = (uint32_t)ctx->block[t * 4] << 24 | (uint32_t)ctx->block[t * 4 + 1] << 16 |
               (uint32_t)ctx->block[t * 4 + 2] << 8 | (uint32_t)ctx->block[t * 4 + 3];
    }
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = ctx->intermediate_hash[0];
    uint32_t b = ctx->intermediate_hash[1];
    uint32_t c = ctx->intermediate_hash[2];
    uint32_t d = ctx->intermediate_hash[3];
    uint32_t e = ctx->intermediate_hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            // Each bit of b selects: c's bit where it is 1, d's where it is 0.
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            // Majority vote: a bit is set when at least two of b, c and d have it.
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // Needs the old a and e, so it comes before the shuffle, which runs from e upwards so that
        // each word takes its neighbour's old value.
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->intermediate_hash[0] += a;
    ctx->intermediate_hash[1] += b;
    ctx->intermediate_hash[2] += c;
    ctx->intermediate_hash[3] += d;
    ctx->intermediate_hash[4] += e;
    ctx->block_index = 0;
}

int Sha1Input(Sha1Context *ctx, const unsigned char *bytes, unsigned length)
{
    if (length == 0)
        return 0;
    if (!ctx || !bytes)
        return 1;
    if (ctx->computed) {
        ctx->corrupted = 3;
        return 3;
    }
    if (ctx->corrupted)
        return ctx->corrupted;

    for (unsigned i = 0; i < length; ++i) {
        // The index is below 64 here, because a block is compressed as soon as it fills.
        ctx->block[ctx->block_index++] = bytes[i];
        uint32_t low = ctx->length_low + 8u;
        // A sum smaller than before means the low word wrapped: 0xFFFFFFF8 + 8 gives 0 and carries
        // one into length_high.
        if (low < ctx->length_low && ++ctx->length_high == 0) {
            // The message is longer than the padding can encode; the digest
            // would be wrong, so the context refuses from the next call on.
            ctx->length_low = low;
            ctx->corrupted = 1;
            return 0;
        }
        ctx->length_low = low;
        if (ctx->block_index == 64)
            Sha1ProcessBlock(ctx);
    }
    return 0;
}

int Sha1Result(Sha1Context *ctx, unsigned char digest[20])
{
    if (!ctx || !digest)
        return 1;
    if (ctx->corrupted)
        return ctx->corrupted;

    if (!ctx->computed) {
        ctx->block[ctx->block_index++] = 0x80;
        // Bytes 56 to 63 hold the length. A 55-byte message leaves the index at 56 and fits; a
        // 56-byte one leaves 57 and needs another block, which starts at index 0 again.
        if (ctx->block_index > 56) {
            memset(ctx->block + ctx->block_index, 0, 64 - ctx->block_index);
            Sha1ProcessBlock(ctx);
        }
        memset(ctx->block + ctx->block_index, 0, 56 - ctx->block_index);
        for (int i = 0; i < 4; ++i) {
            ctx->block[56 + i] = (uint8_t)(ctx->length_high >> (24 - 8 * i));
            ctx->block[60 + i] = (uint8_t)(ctx->length_low >> (24 - 8 * i));
        }
        Sha1ProcessBlock(ctx);
        memset(ctx->block, 0, sizeof ctx->block);
        ctx->length_low = 0;
        ctx->length_high = 0;
        ctx->computed = 1;
    }
    for (int i = 0; i < 20; ++i)
        digest[i] = (uint8_t)(ctx->intermediate_hash[i >> 2] >> (24 - 8 * (i & 3)));
    return 0;
}
