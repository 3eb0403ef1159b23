#pragma once
// JB2 coding of shapes and where they lie, with a dictionary the pages of one
// document share: each letter that occurs on several pages is coded once in the
// dictionary (Djbz) and each page (Sjbz) only says where its copies go.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace morvex {

// A shape's ink, rows top down, 1 = black.
struct ShapeBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    uint8_t at(int x, int y) const { return bits[size_t(y) * size_t(width) + size_t(x)]; }
};

// Where a shape's ink lies within it; all 0 for a shape without ink.
struct InkBox {
    int left = 0, top = 0, width = 0, height = 0;
};
InkBox inkBox(const ShapeBitmap &s);

struct ShapeBlit {
    int shape = 0; // an index into the dictionary, then into the page's own shapes
    int left = 0, top = 0;
};

// The dictionary's shapes, in the order pages refer to them.
QByteArray jb2Dictionary(const std::vector<ShapeBitmap> &shapes);
// A page of `width` x `height` whose blits index the `dictionary`'s shapes first and
// then `own`; blits are coded in the order given. Without a dictionary the page
// stands alone.
QByteArray jb2Page(int width, int height, const std::vector<ShapeBitmap> &dictionary,
                   const std::vector<ShapeBitmap> &own, const std::vector<ShapeBlit> &blits);

} // namespace morvex
