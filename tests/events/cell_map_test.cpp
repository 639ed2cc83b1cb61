// ActiveCells encoding: the known vectors, round trips over many random grids
// and maps, and a decoder fed hostile texts. Also meant to be built once by
// hand with -fsanitize=address,undefined: nothing here needs the fixture.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/cell_map.h"
#include "soapH.h"

namespace {

// Checks the coding of a 44 by 36 bit motion grid as a short base64 text and back. Encoding folds
// each 2 by 2 block of device cells into one map bit, reverses the bits in each map byte, packs
// the bytes as runs and literals and writes base64; the tests run these steps singly and as a
// whole. The fixture keeps one gSOAP context per test, and its Decode puts guard bytes around the
// map, so hostile and random texts test the bounds as well as the result.
class CellMapTest : public ::testing::Test {
  protected:
    void SetUp() override { soap = soap_new(); }
    void TearDown() override {
        // The order matters: soap_destroy and soap_end release what was allocated in the context,
        // and soap_free then releases the context itself.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    std::string Encode(const uint8_t *grid) {
        const char *text = EncodeActiveCells(soap, grid);
        return text ? text : "(null)";
    }
    // Decodes into a map pre-filled with a marker; a refused text must leave it untouched.
    bool Decode(const char *text, uint8_t *map) {
        // One guard byte lies on each side of the map, so a write one position before or after it
        // changes 0xA5 and fails the test even without a sanitizer.
        uint8_t guarded[CELL_MAP_BYTES + 2];
        memset(guarded, 0xA5, sizeof guarded);
        bool ok = DecodeActiveCells(soap, text, guarded + 1);
        EXPECT_EQ(guarded[0], 0xA5);
        EXPECT_EQ(guarded[CELL_MAP_BYTES + 1], 0xA5);
        if (!ok)
            for (int i = 1; i <= CELL_MAP_BYTES; i++) EXPECT_EQ(guarded[i], 0xA5) << "written on failure";
        EXPECT_EQ(soap->error, SOAP_OK);
        memcpy(map, guarded + 1, CELL_MAP_BYTES);
        return ok;
    }
    std::string Base64Of(const std::vector<uint8_t> &bytes) {
        return soap_s2base64(soap, bytes.data(), nullptr, static_cast<int>(bytes.size()));
    }
    struct soap *soap = nullptr;
};

bool DeviceCell(const uint8_t *grid, int x, int y) {
    // Cells are numbered row by row and stored lowest bit first. Rows are 44 bits long, so odd
    // rows start in mid-byte: cell x=1, y=1 is k=45, which is bit 5 of byte 5.
    int k = 44 * y + x;
    return grid[k / 8] & (1 << (k % 8));
}
void SetDeviceCell(uint8_t *grid, int x, int y) {
    int k = 44 * y + x;
    // Bits are only added, so the grid must be cleared before the first call.
    grid[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
}

TEST(CellLayout, IsTheFixedText) {
    EXPECT_EQ(strlen(kCellLayoutText), 173u);
    EXPECT_STREQ(kCellLayoutText,
                 "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation><tt:Translate x=\"-1.000000\" "
                 "y=\"-1.000000\"/><tt:Scale x=\"0.001953\" y=\"0.002604\"/></tt:Transformation></tt:CellLayout>");
}

TEST(CellMapBits, ReverseByteBits) {
    EXPECT_EQ(ReverseByteBits(0x01), 0x80);
    EXPECT_EQ(ReverseByteBits(0x0F), 0xF0);
    EXPECT_EQ(ReverseByteBits(0xA0), 0x05);
    // Being its own inverse is not enough, as a function returning its input would pass here; the
    // three fixed values above rule that out.
    for (int b = 0; b < 256; b++) EXPECT_EQ(ReverseByteBits(ReverseByteBits(b)), b);
}

TEST_F(CellMapTest, KnownVectors) {
    uint8_t empty[MOTION_GRID_BYTES] = {};
    uint8_t full[MOTION_GRID_BYTES];
    memset(full, 0xFF, sizeof full);
    uint8_t first[MOTION_GRID_BYTES] = {};
    SetDeviceCell(first, 0, 0);
    // single device cells anywhere in a block make the whole block active
    uint8_t second_column_only[MOTION_GRID_BYTES] = {};
    SetDeviceCell(second_column_only, 1, 0);
    uint8_t second_row_only[MOTION_GRID_BYTES] = {};
    SetDeviceCell(second_row_only, 0, 1);
    uint8_t last_cell_only[MOTION_GRID_BYTES] = {};
    SetDeviceCell(last_cell_only, 1, 1);
    uint8_t every_other_block_odd[MOTION_GRID_BYTES];  // full grid minus each block's top-left
    memset(every_other_block_odd, 0xFF, sizeof every_other_block_odd);
    for (int y = 0; y < 36; y += 2)
        for (int x = 0; x < 44; x += 2) every_other_block_odd[(44 * y + x) / 8] &= ~(1 << ((44 * y + x) % 8));
    // A header above 0x80 repeats the next byte 257 minus header times: 0xCF is 207, so 50 zero
    // bytes. The full grid has 396 blocks, which is 49 bytes of 0xFF and four bits over; that 0x0F
    // reversed is 0xF0, a literal of one byte behind header 0x00. A lone first block is map byte
    // 0x01, reversed to 0x80, and 0xD0 then repeats zero 49 times.
    const struct {
        const uint8_t *grid;
        std::vector<uint8_t> packed;
        const char *text;
    } cases[] = {
        {empty, {0xCF, 0x00}, "zwA="},
        {full, {0xD0, 0xFF, 0x00, 0xF0}, "0P8A8A=="},
        {first, {0x00, 0x80, 0xD0, 0x00}, "AIDQAA=="},
        {second_column_only, {0x00, 0x80, 0xD0, 0x00}, "AIDQAA=="},
        {second_row_only, {0x00, 0x80, 0xD0, 0x00}, "AIDQAA=="},
        {last_cell_only, {0x00, 0x80, 0xD0, 0x00}, "AIDQAA=="},
        {every_other_block_odd, {0xD0, 0xFF, 0x00, 0xF0}, "0P8A8A=="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t map[CELL_MAP_BYTES], packed[CELL_MAP_PACKED_MAX];
        PackMotionGrid(c.grid, map);
        for (uint8_t &b : map) b = ReverseByteBits(b);
        size_t n = PackBitsEncode(map, packed);
        EXPECT_EQ(std::vector<uint8_t>(packed, packed + n), c.packed);
        EXPECT_EQ(Encode(c.grid), c.text);
    }
}

TEST_F(CellMapTest, DecodesKnownVectorsIntoDeviceGrids) {
    uint8_t map[CELL_MAP_BYTES], grid[MOTION_GRID_BYTES];

    ASSERT_TRUE(Decode("zwA=", map));
    UnpackMotionGrid(map, grid);
    for (uint8_t b : grid) ASSERT_EQ(b, 0);

    ASSERT_TRUE(Decode("0P8A8A==", map));
    UnpackMotionGrid(map, grid);
    for (uint8_t b : grid) ASSERT_EQ(b, 0xFF);  // all 1584 device cells

    ASSERT_TRUE(Decode("AIDQAA==", map));
    UnpackMotionGrid(map, grid);
    for (int y = 0; y < 36; y++)
        for (int x = 0; x < 44; x++) EXPECT_EQ(DeviceCell(grid, x, y), x < 2 && y < 2) << x << "," << y;
}

// Maps made of runs and noise, so that runs, literals and packets of every
// length get written; the four bits after the last cell stay 0.
std::vector<uint8_t> RandomMap(std::mt19937 &rng) {
    std::vector<uint8_t> map;
    while (map.size() < CELL_MAP_BYTES) {
        size_t n = 1 + rng() % 12;
        uint8_t value = rng() % 3 == 0 ? 0x00 : rng() % 2 ? 0xFF : static_cast<uint8_t>(rng());
        bool run = rng() % 2;
        for (size_t i = 0; i < n && map.size() < CELL_MAP_BYTES; i++)
            map.push_back(run ? value : static_cast<uint8_t>(rng()));
    }
    map[CELL_MAP_BYTES - 1] &= 0x0F;
    return map;
}

TEST_F(CellMapTest, RandomGridsSurviveTheRoundTrip) {
    std::mt19937 rng(20261227);
    for (int round = 0; round < 3000; round++) {
        uint8_t grid[MOTION_GRID_BYTES];
        if (round % 3 == 1) {
            // With even noise a block is empty only about once in 16 times, so these maps are
            // mostly set bits; the other two kinds of round bring the long runs and gaps.
            for (uint8_t &b : grid) b = static_cast<uint8_t>(rng());
        } else if (round % 3 == 2) {  // a few single device cells: most blocks partly set or empty
            memset(grid, 0, sizeof grid);
            for (int n = rng() % 40; n > 0; n--) SetDeviceCell(grid, rng() % 44, rng() % 36);
        } else {
            std::vector<uint8_t> cells = RandomMap(rng);
            UnpackMotionGrid(cells.data(), grid);
        }
        uint8_t expected[CELL_MAP_BYTES];
        PackMotionGrid(grid, expected);

        uint8_t reversed[CELL_MAP_BYTES], packed[CELL_MAP_PACKED_MAX];
        for (int i = 0; i < CELL_MAP_BYTES; i++) reversed[i] = ReverseByteBits(expected[i]);
        size_t n = PackBitsEncode(reversed, packed);
        ASSERT_LE(n, static_cast<size_t>(CELL_MAP_PACKED_MAX));
        for (size_t p = 0; p < n;) {  // walk the packets: 0x80 is never written
            ASSERT_NE(packed[p], 0x80);
            // A run takes two bytes, header and value; a literal takes its header plus header+1
            // bytes, so 0x00 steps by 2 and 0x31 by 51.
            p += packed[p] > 0x80 ? 2 : packed[p] + 2u;
        }

        std::string text = Encode(grid);
        // 68 characters are 17 groups of four and hold 51 bytes: one header and 50 literal bytes,
        // for a map without runs.
        ASSERT_LE(text.size(), 68u);
        uint8_t map[CELL_MAP_BYTES];
        ASSERT_TRUE(Decode(text.c_str(), map)) << text;
        ASSERT_EQ(memcmp(map, expected, CELL_MAP_BYTES), 0) << text;

        uint8_t back[MOTION_GRID_BYTES];
        UnpackMotionGrid(map, back);
        // The round trip keeps blocks, not cells: a cell comes back set if at least one of the
        // four in its block was set. x & ~1 and x | 1 give the block's two columns, 4 and 5 for
        // x=5.
        for (int y = 0; y < 36; y++)
            for (int x = 0; x < 44; x++)
                ASSERT_EQ(DeviceCell(back, x, y), DeviceCell(grid, x & ~1, y & ~1) || DeviceCell(grid, x | 1, y & ~1) ||
                                                      DeviceCell(grid, x & ~1, y | 1) || DeviceCell(grid, x | 1, y | 1))
                    << text;
    }
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(CellMapTest, HostilePackedData) {
    const std::vector<uint8_t> zeros49 = {0xD0, 0x00};  // a run of 49
    // After the 49 zeros one byte of room is left: 0xFE would repeat 3 times and 0x01 would copy 2
    // bytes, so both are refused, not cut short. 0x81 asks for 128 bytes. Once 50 bytes are filled
    // the rest is not looked at, so even an incomplete packet behind them is accepted. The last
    // two cases meet the limit of 200: 198 skipped headers leave just enough room for a two-byte
    // packet.
    const struct {
        const char *what;
        std::vector<uint8_t> packed;
        bool ok;
    } cases[] = {
        {"run past the end", Concat({zeros49, {0xFE, 0x11}}), false},
        {"longest run", {0x81, 0x00}, false},
        {"literal past the end", Concat({zeros49, {0x01, 0xAA, 0xBB}}), false},
        {"literal longer than the data", {0x7F, 0x00, 0x01}, false},
        {"short of 50 bytes", zeros49, false},
        {"0x80 headers are skipped", {0x80, 0x80, 0xCF, 0x00, 0x80}, true},
        {"only 0x80 headers", std::vector<uint8_t>(20, 0x80), false},
        {"data after the map is ignored", {0xCF, 0x00, 0xFE, 0x11, 0x7F}, true},
        {"a single last byte is ignored", {0xCF, 0x00, 0x55}, true},
        {"one byte", {0x00}, false},
        // 0x80 fills the 200 decoded bytes, so the packet behind them is never reached
        {"beyond the decoded bytes", Concat({std::vector<uint8_t>(210, 0x80), {0xCF, 0x00}}), false},
        {"within the decoded bytes", Concat({std::vector<uint8_t>(198, 0x80), {0xCF, 0x00}}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t map[CELL_MAP_BYTES];
        std::string text = Base64Of(c.packed);
        EXPECT_EQ(Decode(text.c_str(), map), c.ok);
        if (c.ok)
            for (uint8_t b : map) EXPECT_EQ(b, 0);
    }
}

TEST_F(CellMapTest, HostileTexts) {
    const std::string huge(100000, 'A');  // 200 zero bytes: 1-byte literals of 0
    // "zwA" carries 18 bits, enough for both bytes 0xCF and 0x00, so the missing '=' costs
    // nothing. The huge text fills the map from its first 100 decoded bytes, as each pair 0x00
    // 0x00 is one literal zero.
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"=", false},
        {"====", false},
        {"zw!A=", false},
        {"zwA\x80", false},
        {"\xff\xfe\xfd\xfc", false},
        {" z w\nA\t= ", true},  // white space is skipped
        {"zwA", true},          // padding is optional
        {"zwA=garbage", true},  // '=' ends the text
        {huge.c_str(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? std::string(c.text).substr(0, 20) : "(absent)");
        uint8_t map[CELL_MAP_BYTES];
        EXPECT_EQ(Decode(c.text, map), c.ok);
    }
}

// No result is expected here; the checks are the guard bytes, the marker and the context's error
// inside Decode.
TEST_F(CellMapTest, RandomTextsNeverEscapeTheBuffers) {
    std::mt19937 rng(7);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \x80";
    for (int round = 0; round < 20000; round++) {
        std::string text;
        if (round % 2) {
            std::vector<uint8_t> packed(rng() % 300);
            for (uint8_t &b : packed) b = rng() % 4 ? static_cast<uint8_t>(rng()) : 0x80 | (rng() & 0x7F);
            text = Base64Of(packed);
        } else {
            size_t n = rng() % 400;
            // The minus one leaves out the closing zero of the array, which would end the text
            // early.
            for (size_t i = 0; i < n; i++) text += alphabet[rng() % (sizeof alphabet - 1)];
        }
        uint8_t map[CELL_MAP_BYTES];
        Decode(text.c_str(), map);
    }
}

}  // namespace
