// ActiveCells encoding both ways. Decoding treats the text as hostile: the
// Base64 step is bounded to a fixed buffer, every PackBits packet is checked
// against both the packed bytes left and the room left in the 50-byte map,
// and a packet that would run past the map refuses the whole text.
#include "events/cell_map.h"

#include <stdio.h>
#include <string.h>

#include "soapH.h"

const char kCellLayoutText[] =
    "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation>"
    "<tt:Translate x=\"-1.000000\" y=\"-1.000000\"/><tt:Scale x=\"0.001953\" y=\"0.002604\"/>"
    "</tt:Transformation></tt:CellLayout>";

namespace {

enum {
    DEVICE_COLUMNS = 44,
    PACKET_MAX = 128,
    DECODED_MAX = 200,  // Base64 bytes decoded at most; text beyond is ignored
};

bool GridBit(const uint8_t *grid, int k) { return grid[k / 8] & (1u << (k % 8)); }
void SetBit(uint8_t *bytes, int k) { bytes[k / 8] |= static_cast<uint8_t>(1u << (k % 8)); }

// Device bit of the top-left cell of the block that map cell i stands for,
// and the block's four cells from there.
int BlockOrigin(int i) {
    int row = i / CELL_MAP_COLUMNS, column = i % CELL_MAP_COLUMNS;
    return 2 * DEVICE_COLUMNS * row + 2 * column;
}
const int kBlockCells[4] = {0, 1, DEVICE_COLUMNS, DEVICE_COLUMNS + 1};

bool RunStartsAt(const uint8_t *in, size_t p, size_t length) {
    return length - p >= 3 && in[p] == in[p + 1] && in[p] == in[p + 2];
}

// Unpacks into exactly CELL_MAP_BYTES; false when the packets fall short of
// the map or one would carry it past its end.
bool UnpackBits(const uint8_t *in, size_t length, uint8_t *map) {
    size_t p = 0, filled = 0;
    while (length - p >= 2 && filled < CELL_MAP_BYTES) {
        uint8_t h = in[p++];
        if (h == 0x80) continue;
        if (h > 0x80) {
            size_t n = 257 - h;
            if (n > CELL_MAP_BYTES - filled) {
                printf("unpacked RLE data would overflow row (run)\n");
                return false;
            }
            memset(map + filled, in[p++], n);
            filled += n;
        } else {
            size_t n = static_cast<size_t>(h) + 1;
            if (n > length - p) {
                printf("not enough RLE data for row\n");
                return false;
            }
            if (n > CELL_MAP_BYTES - filled) {
                printf("unpacked RLE data would overflow row (copy)\n");
                return false;
            }
            memcpy(map + filled, in + p, n);
            filled += n;
            p += n;
        }
    }
    if (filled < CELL_MAP_BYTES) {
        printf("not enough RLE data for row\n");
        return false;
    }
    return true;
}

}  // namespace

uint8_t ReverseByteBits(uint8_t byte) {
    uint8_t out = 0;
    for (int k = 0; k < 8; k++)
        if (byte & (1u << k)) out |= static_cast<uint8_t>(1u << (7 - k));
    return out;
}

// Device row r's 44 cells as the low bits of a word (a row starts at any
// bit of a byte: 44 is not a multiple of 8).
static uint64_t DeviceRow(const uint8_t *grid, int r) {
    const int k = r * DEVICE_COLUMNS;
    uint64_t w = 0;
    for (int b = 0; b < 7 && k / 8 + b < MOTION_GRID_BYTES; b++) w |= (uint64_t)grid[k / 8 + b] << (8 * b);
    return (w >> (k % 8)) & ((1ull << DEVICE_COLUMNS) - 1);
}

// A motion area drawn on the device in single cells still shows, and so
// survives a client writing back the rule it read. A block is active when
// any of its four cells is: its two columns of either of its two rows.
void PackMotionGrid(const uint8_t *grid, uint8_t *map) {
    memset(map, 0, CELL_MAP_BYTES);
    for (int row = 0; row < CELL_MAP_ROWS; row++) {
        uint64_t either = DeviceRow(grid, 2 * row) | DeviceRow(grid, 2 * row + 1);
        for (int column = 0; column < CELL_MAP_COLUMNS; column++)
            if ((either >> (2 * column)) & 3u) SetBit(map, row * CELL_MAP_COLUMNS + column);
    }
}

void UnpackMotionGrid(const uint8_t *map, uint8_t *grid) {
    memset(grid, 0, MOTION_GRID_BYTES);
    for (int i = 0; i < CELL_MAP_CELLS; i++) {
        if (!GridBit(map, i)) continue;
        for (int cell : kBlockCells) SetBit(grid, BlockOrigin(i) + cell);
    }
}

size_t PackBitsEncode(const uint8_t *map, uint8_t *out) {
    const size_t length = CELL_MAP_BYTES;
    size_t p = 0, written = 0;
    while (p < length) {
        size_t limit = length - p < (size_t)PACKET_MAX ? length - p : (size_t)PACKET_MAX;
        size_t n = 1;
        if (RunStartsAt(map, p, length)) {
            n = 3;
            while (n < limit && map[p + n] == map[p]) n++;
            out[written++] = static_cast<uint8_t>(1 - static_cast<int>(n));
            out[written++] = map[p];
        } else {
            while (n < limit && !RunStartsAt(map, p + n, length)) n++;
            out[written++] = static_cast<uint8_t>(n - 1);
            memcpy(out + written, map + p, n);
            written += n;
        }
        p += n;
    }
    return written;
}

char *EncodeActiveCells(struct soap *soap, const uint8_t *grid) {
    uint8_t map[CELL_MAP_BYTES];
    uint8_t packed[CELL_MAP_PACKED_MAX];
    PackMotionGrid(grid, map);
    for (uint8_t &byte : map) byte = ReverseByteBits(byte);
    size_t n = PackBitsEncode(map, packed);
    return soap_s2base64(soap, packed, nullptr, static_cast<int>(n));
}

bool DecodeActiveCells(struct soap *soap, const char *text, uint8_t *map) {
    if (!text || !*text) return false;
    // room past DECODED_MAX for the decoder's closing NUL
    char decoded[DECODED_MAX + 4];
    int n = 0;
    const int saved_error = soap->error;
    const char *ok = soap_base642s(soap, text, decoded, DECODED_MAX, &n);
    soap->error = saved_error;
    if (!ok || n <= 0) return false;
    if (n > DECODED_MAX) n = DECODED_MAX;
    uint8_t unpacked[CELL_MAP_BYTES];
    if (!UnpackBits(reinterpret_cast<const uint8_t *>(decoded), static_cast<size_t>(n), unpacked)) return false;
    for (int i = 0; i < CELL_MAP_BYTES; i++) {
        map[i] = ReverseByteBits(unpacked[i]);
        printf("%02X ", map[i]);
    }
    printf("\n***************************\n");
    return true;
}
