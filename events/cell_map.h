// The motion grid as clients see it: the 44 x 36 device grid reduced to
// 22 x 18 cells (a cell is active when any device cell of its 2 x 2 block is
// set), bits of each byte reversed so the first cell is the most significant
// bit, PackBits, then Base64: the ActiveCells text. A write sets or clears
// whole blocks. Stateless; only the arguments are touched.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct soap;

enum {
    CELL_MAP_COLUMNS = 22,
    CELL_MAP_ROWS = 18,
    CELL_MAP_CELLS = 396,
    CELL_MAP_BYTES = 50,
    MOTION_GRID_BYTES = 198,  // DMS_MOTION_CELL_BYTES
    CELL_MAP_PACKED_MAX = 51, // PackBits of 50 bytes
    ACTIVE_CELLS_TEXT = 69,   // Base64 of 51 bytes is 68 characters, and the NUL
};

// The "Layout" item of the cell-motion module (173 characters).
extern const char kCellLayoutText[];

// Device grid (198 bytes) to cell map (50 bytes, cell i at bit i % 8 from the
// LSB): a cell is set when any of its block's four device cells is.
void PackMotionGrid(const uint8_t *grid, uint8_t *map);
// Cell map (50 bytes, LSB-first) to device grid (198 bytes): each set cell
// fills its block, each clear one empties it.
void UnpackMotionGrid(const uint8_t *map, uint8_t *grid);
uint8_t ReverseByteBits(uint8_t byte);
// PackBits of the 50 map bytes into out (room for CELL_MAP_PACKED_MAX); returns the length.
size_t PackBitsEncode(const uint8_t *map, uint8_t *out);

// The ActiveCells text of a device grid (198 bytes), at most 68 characters,
// in the request's arena; NULL when the arena is exhausted.
char *EncodeActiveCells(struct soap *soap, const uint8_t *grid);

// ActiveCells text to the 50-byte cell map (LSB-first, ready for
// UnpackMotionGrid). False on an absent, empty or non-Base64 text, on packed
// data short of 50 bytes, and on a packet that would run past the map.
// Leaves soap->error as it found it.
bool DecodeActiveCells(struct soap *soap, const char *text, uint8_t *map);
