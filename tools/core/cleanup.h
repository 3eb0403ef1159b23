#pragma once
// Edge noise off a black-and-white scan: lone pixels on a stroke's edge and pin
// holes are what the scanner adds, and each one costs JB2 bits and breaks the
// likeness of repeated letters.

#include "raster.h"

namespace morvex {

// Clears black pixels with at most `lone` black neighbours of eight and fills
// white ones with at least 8 - `lone`; a stroke two pixels wide keeps its shape.
Plane smoothedEdges(const Plane &mask, int lone = 1);

} // namespace morvex
