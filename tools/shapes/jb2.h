#pragma once
// JB2 coding of shapes and where they lie, with a dictionary the pages of one
// document share: each letter that occurs on several pages is coded once in the
// dictionary (Djbz) and each page (Sjbz) only says where its copies go.

#include "plane.h"

#include <QByteArray>
#include <vector>

namespace morvex {

// A shape is a Plane of its ink, rows top down, 1 = black.

// Where a shape's ink lies within it; all 0 for a shape without ink.
struct InkBox {
    int left = 0, top = 0, width = 0, height = 0;
};
InkBox inkBox(const Plane &s);

struct ShapeBlit {
    int shape = 0; // an index into the dictionary, then into the page's own shapes
    int left = 0, top = 0;
};

// The dictionary's shapes, in the order pages refer to them.
QByteArray jb2Dictionary(const std::vector<Plane> &shapes);
// A page of `width` x `height` whose blits index the `dictionary`'s shapes first and
// then `own`; blits are coded in the order given. Without a dictionary the page
// stands alone.
QByteArray jb2Page(int width, int height, const std::vector<Plane> &dictionary,
                   const std::vector<Plane> &own, const std::vector<ShapeBlit> &blits);

} // namespace morvex
