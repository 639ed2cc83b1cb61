// Checks the library SHA-1 against OpenSSL over many lengths and split points,
// the FIPS 180-1 vectors, the result codes, and the 64-bit bit count. The
// length-preset cases use OpenSSL's low-level context, whose Nl/Nh words hold
// the same bit count, to check the high length word in the padding.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "frame/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Digests are compared as hex strings. One path hashes a message through OpenSSL in a single call;
// the other runs reset, one input call per piece, and result on a new context. Random messages and
// cuts come from generators with fixed seeds, so a failing length recurs on the next run. The
// later tests write the context's fields directly, after a reset, to reach states that feeding
// data would take too long or could not produce on demand.
typedef std::vector<unsigned char> Bytes;

// High nibble first, lowercase, two digits per byte: 0xA9 gives "a9", and a 20-byte digest gives
// 40 characters.
std::string Hex(const unsigned char *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string OracleHex(const Bytes &msg)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // EXPECT and not ASSERT: a fatal assertion returns void, which a function returning a string
    // cannot do.
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), d, &n, EVP_sha1(), nullptr));
    return Hex(d, n);
}

// Feeds msg in pieces ending at the given cut offsets (sorted, may repeat).
std::string OursHex(const Bytes &msg, const std::vector<size_t> &cuts = {})
{
    Sha1Context ctx;
    EXPECT_EQ(0, Sha1Reset(&ctx));
    size_t pos = 0;
    std::vector<size_t> ends = cuts;
    // The message end is added as the last cut, so the tail is fed too. Cuts {3, 3} on 5 bytes
    // feed pieces of 3, 0 and 2 bytes; no cuts means one piece.
    ends.push_back(msg.size());
    for (size_t end : ends) {
        // A repeated cut or an empty message gives a zero-length call, possibly with a null
        // pointer, and that must still return 0.
        EXPECT_EQ(0, Sha1Input(&ctx, msg.data() + pos, (unsigned)(end - pos)));
        pos = end;
    }
    unsigned char d[20];
    EXPECT_EQ(0, Sha1Result(&ctx, d));
    return Hex(d, 20);
}

Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &c : b)
        c = (unsigned char)(rng() & 0xFF);
    return b;
}

std::vector<size_t> TestLengths(std::mt19937 &rng)
{
    // The fixed lengths sit around the 64-byte block edges. Padding needs one marker byte and
    // eight length bytes, so 55 is the longest message that ends within one block (55 + 1 + 8 =
    // 64) and 56 spills into a second; 119 and 120 repeat this one block later.
    std::vector<size_t> lengths = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000};
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % 3000);
    return lengths;
}

TEST(Sha1, MatchesOpenSslFedInOnePiece)
{
    std::mt19937 rng(1234);
    for (size_t len : TestLengths(rng)) {
        Bytes msg = RandomBytes(rng, len);
        EXPECT_EQ(OracleHex(msg), OursHex(msg)) << "length " << len;
    }
}

TEST(Sha1, MatchesOpenSslFedAtRandomSplitPoints)
{
    std::mt19937 rng(5678);
    for (size_t len : TestLengths(rng)) {
        Bytes msg = RandomBytes(rng, len);
        std::string want = OracleHex(msg);
        for (int round = 0; round < 5; ++round) {
            std::vector<size_t> cuts(rng() % 8);
            // Taking the remainder by len + 1 lets a cut fall on 0 or on len itself, so empty
            // first and last pieces occur too.
            for (auto &c : cuts)
                c = len ? rng() % (len + 1) : 0;
            // The cuts must ascend: the piece length is an unsigned subtraction, so a cut at 4
            // after one at 10 would wrap to a huge length.
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(want, OursHex(msg, cuts)) << "length " << len << " round " << round;
        }
        // Cuts at 1 to len - 1, plus the end added by the helper, make every piece one byte long.
        // Lengths 0 and 1 get no cuts and are fed in one call.
        std::vector<size_t> every_byte;
        for (size_t i = 1; i < len; ++i)
            every_byte.push_back(i);
        EXPECT_EQ(want, OursHex(msg, every_byte)) << "length " << len << " byte by byte";
    }
}

TEST(Sha1, FipsVectors)
{
    auto bytes = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", OursHex(bytes("abc")));
    // This message is 56 bytes long, so its padding needs a second block.
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              OursHex(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));

    Bytes million(1000000, 'a');
    std::vector<size_t> cuts;
    // 777 leaves 9 when divided by 64, so successive cuts move through every offset within a
    // block. The last cut is at 999999, leaving a final piece of one byte.
    for (size_t at = 777; at < million.size(); at += 777)
        cuts.push_back(at);
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", OursHex(million));
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", OursHex(million, cuts));
}

const char kAbcHex[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const unsigned char kAbc[] = {'a', 'b', 'c'};

TEST(Sha1, ResultCodes)
{
    enum Start { FED_ABC, FINISHED, CORRUPTED_1 };
    // The call receives the prepared context but may ignore it and pass null instead.
    // corrupted_after is both the flag expected afterwards and, when not 0, the code a later
    // Sha1Result must return.
    struct Case {
        const char *name;
        Start start;
        std::function<int(Sha1Context *)> call;
        int result;
        int corrupted_after;
    };
    unsigned char digest[20];
    const Case cases[] = {
        {"reset without ctx", FED_ABC, [](Sha1Context *) { return Sha1Reset(nullptr); }, 1, 0},
        {"input without ctx", FED_ABC,
         [](Sha1Context *) { return Sha1Input(nullptr, kAbc, 3); }, 1, 0},
        {"input without bytes", FED_ABC,
         [](Sha1Context *c) { return Sha1Input(c, nullptr, 3); }, 1, 0},
        {"zero length before any other test", FED_ABC,
         [](Sha1Context *) { return Sha1Input(nullptr, nullptr, 0); }, 0, 0},
        {"zero length after result", FINISHED,
         [](Sha1Context *c) { return Sha1Input(c, kAbc, 0); }, 0, 0},
        {"input after result", FINISHED, [](Sha1Context *c) { return Sha1Input(c, kAbc, 3); },
         3, 3},
        {"input on corrupted ctx", CORRUPTED_1,
         [](Sha1Context *c) { return Sha1Input(c, kAbc, 3); }, 1, 1},
        {"result without ctx", FED_ABC,
         [&](Sha1Context *) { return Sha1Result(nullptr, digest); }, 1, 0},
        {"result without digest", FED_ABC,
         [](Sha1Context *c) { return Sha1Result(c, nullptr); }, 1, 0},
        {"result on corrupted ctx", CORRUPTED_1,
         [&](Sha1Context *c) { return Sha1Result(c, digest); }, 1, 1},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        Sha1Context ctx;
        ASSERT_EQ(0, Sha1Reset(&ctx));
        ASSERT_EQ(0, Sha1Input(&ctx, kAbc, 3));
        // Each start state builds on the fed "abc", so a context still healthy after the call has
        // one known digest.
        if (tc.start == FINISHED) {
            ASSERT_EQ(0, Sha1Result(&ctx, digest));
        }
        if (tc.start == CORRUPTED_1)
            ctx.corrupted = 1;
        // The fill wipes the digest that a FINISHED start has just written, and makes an untouched
        // buffer read as forty 'e' characters.
        memset(digest, 0xEE, sizeof digest);
        EXPECT_EQ(tc.result, tc.call(&ctx));
        EXPECT_EQ(tc.corrupted_after, ctx.corrupted);
        if (tc.corrupted_after == 0) {
            // A refused call must leave a healthy context untouched.
            ASSERT_EQ(0, Sha1Result(&ctx, digest));
            EXPECT_EQ(kAbcHex, Hex(digest, 20));
        } else {
            // The refusal code is kept in the context: late input leaves 3 and the hand-set flag
            // leaves 1, and the result call must hand back that same value.
            EXPECT_EQ(tc.corrupted_after, Sha1Result(&ctx, digest));
            EXPECT_EQ(std::string(40, 'e'), Hex(digest, 20)) << "digest written when refused";
        }
    }
}

TEST(Sha1, ResultTwiceGivesSameDigestAndResetReusesContext)
{
    Sha1Context ctx;
    unsigned char first[20], second[20];
    ASSERT_EQ(0, Sha1Reset(&ctx));
    ASSERT_EQ(0, Sha1Input(&ctx, kAbc, 3));
    ASSERT_EQ(0, Sha1Result(&ctx, first));
    // The second call must not run the padding again, since that would hash another block and
    // change the digest.
    ASSERT_EQ(0, Sha1Result(&ctx, second));
    EXPECT_EQ(kAbcHex, Hex(first, 20));
    EXPECT_EQ(kAbcHex, Hex(second, 20));

    // Used, then corrupted by late input: a reset must clear both flags.
    ASSERT_EQ(3, Sha1Input(&ctx, kAbc, 3));
    ASSERT_EQ(0, Sha1Reset(&ctx));
    ASSERT_EQ(0, Sha1Input(&ctx, kAbc, 3));
    ASSERT_EQ(0, Sha1Result(&ctx, first));
    EXPECT_EQ(kAbcHex, Hex(first, 20));
}

// With the bit count preset on both sides, the digests agree only if the carry
// into the high word and its place in the padding are right.
TEST(Sha1, PresetBitCountMatchesOpenSsl)
{
    struct Preset {
        uint32_t low, high;
    };
    // The counts are in bits, hence multiples of 8. The first preset is 256 bits short of the
    // carry, so 55 bytes (440 bits) already push the high word to 1, while length 0 leaves it at
    // 0.
    const Preset presets[] = {
        {0xFFFFFF00u, 0},            // carries into the high word while fed
        {0x12345678u & ~7u, 0x89ABCDEFu},
        {0xFFFFF000u, 0xFFFFFFFEu},  // carries to the last high value, no wrap
    };
    std::mt19937 rng(42);
    for (const Preset &p : presets) {
        for (size_t len : {size_t(0), size_t(55), size_t(56), size_t(300)}) {
            SCOPED_TRACE(testing::Message() << std::hex << p.high << ":" << p.low << " len "
                                            << std::dec << len);
            Bytes msg = RandomBytes(rng, len);
            SHA_CTX ref;
            SHA1_Init(&ref);
            // Set after SHA1_Init, which zeroes both words. The digest then belongs to no real
            // message; only agreement between the two sides counts.
            ref.Nl = p.low;
            ref.Nh = p.high;
            SHA1_Update(&ref, msg.data(), msg.size());
            unsigned char want[20];
            SHA1_Final(want, &ref);

            Sha1Context ctx;
            ASSERT_EQ(0, Sha1Reset(&ctx));
            ctx.length_low = p.low;
            ctx.length_high = p.high;
            ASSERT_EQ(0, Sha1Input(&ctx, msg.data(), (unsigned)len));
            // A carry from the low word into the high word is normal counting and must not raise
            // the flag.
            EXPECT_EQ(0, ctx.corrupted);
            unsigned char got[20];
            ASSERT_EQ(0, Sha1Result(&ctx, got));
            EXPECT_EQ(Hex(want, 20), Hex(got, 20));
        }
    }
}

TEST(Sha1, BitCountWrapCorruptsContext)
{
    Sha1Context ctx;
    ASSERT_EQ(0, Sha1Reset(&ctx));
    // The count starts at 2^64 - 16 bits. One more byte fits; the byte after it would bring the
    // count to 2^64, which the two words cannot hold.
    ctx.length_low = 0xFFFFFFF0u;
    ctx.length_high = 0xFFFFFFFFu;
    ASSERT_EQ(0, Sha1Input(&ctx, kAbc, 1));  // reaches 2^64 - 8: still valid
    EXPECT_EQ(0, ctx.corrupted);

    // The wrapping call itself returns 0; the corruption shows from the next call.
    EXPECT_EQ(0, Sha1Input(&ctx, kAbc, 3));
    EXPECT_EQ(1, ctx.corrupted);
    // The code here is 1, which tells a count overflow apart from the 3 given for input after a
    // result.
    EXPECT_EQ(1, Sha1Input(&ctx, kAbc, 3));
    unsigned char digest[20];
    memset(digest, 0xEE, sizeof digest);
    EXPECT_EQ(1, Sha1Result(&ctx, digest));
    EXPECT_EQ(std::string(40, 'e'), Hex(digest, 20));
}

}  // namespace
