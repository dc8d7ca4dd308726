// The program's icon: a page made of three joined pieces, 32x32 in the 16
// colours of the classic palette.
#include "ui/AppIcon.h"

#include <cstdint>
#include <string_view>

namespace {

// One character a pixel; '.' is transparent.
constexpr std::string_view Picture[32] = {
    "................................",
    ".....kkkkkkkkkkkkkkk............",
    ".....kwwwwwwwwwwwwwkk...........",
    ".....kwwwwwwwwwwwwwkgk..........",
    ".....kwwwwwwwwwwwwwkggk.........",
    ".....kwwwwwwwwwwwwwkgggk........",
    ".....kwwwwwwwwwwwwwkggggk.......",
    ".....kwwwwwwwwwwwwwkgggggk......",
    ".....kwwwwwwwwwwwwwkggggggk.....",
    ".....kwwBBBBBBBBBBBBBBBbwwk.....",
    ".....kwwBBBBBBBBBBBBBBBbwwk.....",
    ".....kwwBBBBBBBBBBBBBBBbwwk.....",
    ".....kwwBBBBBBBBBBBBBBBbwwk.....",
    ".....kwwbbbbbbbbbbbbbbbbwwk.....",
    ".....kwwwwywwywwywwywwwwwwk.....",
    ".....kwwcccccccccccccccnwwk.....",
    ".....kwwcccccccccccccccnwwk.....",
    ".....kwwcccccccccccccccnwwk.....",
    ".....kwwcccccccccccccccnwwk.....",
    ".....kwwnnnnnnnnnnnnnnnnwwk.....",
    ".....kwwwwywwywwywwywwwwwwk.....",
    ".....kwwRRRRRRRRRRRRRRRrwwk.....",
    ".....kwwRRRRRRRRRRRRRRRrwwk.....",
    ".....kwwRRRRRRRRRRRRRRRrwwk.....",
    ".....kwwRRRRRRRRRRRRRRRrwwk.....",
    ".....kwwrrrrrrrrrrrrrrrrwwk.....",
    ".....kwwwwwwwwwwwwwwwwwwwwk.....",
    ".....kwwwwwwwwwwwwwwwwwwwwk.....",
    ".....kwwwwwwwwwwwwwwwwwwwwk.....",
    ".....kwwwwwwwwwwwwwwwwwwwwk.....",
    ".....kkkkkkkkkkkkkkkkkkkkkk.....",
    "................................",
};

// The top byte is the opacity: FF for every letter, 00 for the rest. A capital is the bright shade
// of its small letter, FF where that has 80; the small one draws the right and bottom edges of the
// block.
std::uint32_t ColourOf(char c) {
  switch (c) {
    case 'k': return 0xFF000000;
    case 'w': return 0xFFFFFFFF;
    case 'g': return 0xFFC0C0C0;
    case 'b': return 0xFF000080;
    case 'B': return 0xFF0000FF;
    case 'c': return 0xFF008080;
    case 'n': return 0xFF008000;
    case 'r': return 0xFF800000;
    case 'R': return 0xFFFF0000;
    case 'y': return 0xFFFFFF00;
    // Takes '.' and also any letter without a case, so a mistyped pixel in Picture becomes a
    // transparent hole, not an error.
    default: return 0x00000000;
  }
}

}  // namespace

// Pixels are stored row by row from the top: the first 'B', at row 9, column 8, goes to index 9 *
// 32 + 8 = 296 as 0xFF0000FF. Each row of Picture must have 32 characters, since indexing a
// string_view does not check its length.
gui::Icon AppIcon() {
  gui::Icon icon;
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 0; x < 32; ++x) icon.Pixels[y * 32 + x] = ColourOf(Picture[y][x]);
  return icon;
}
