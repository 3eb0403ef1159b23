#pragma once
// Where ink and paper meet: paper and ink levels measured block by block, and a
// threshold halfway between them, so a glyph keeps its printed weight on toned
// paper, under light fall-off and in coloured print alike.

#include "pixels.h"

namespace morvex {

struct InkLevels {
    int block = 0;        // side of a block in pixels
    Plane threshold;      // per block: halfway between the paper and the ink nearby
    int paper = 255;      // the page's commonest paper level
    int ink = 0;          // the page's typical ink level
    int typical = 128;    // the page's typical threshold
};

InkLevels inkLevels(const Plane &grey, int dpi);

// Pixels darker than the threshold of their place, blocks blended smoothly.
Plane locallyThresholded(const Plane &grey, const InkLevels &levels);

} // namespace morvex
