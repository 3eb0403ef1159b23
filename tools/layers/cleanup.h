#pragma once
// Edge noise off a black-and-white scan: specks, hairs and pin holes are what the
// scanner adds, and each one costs JB2 bits and breaks the likeness of repeated
// letters.

#include "pixels.h"

namespace morvex {

// Clears black pixels with at most one black neighbour of eight (specks, and the
// tip of a one-pixel hair) and fills white ones with at least seven. Meant for
// pages where strokes are wider than one pixel: a one-pixel line loses its tips.
// Any byte other than 0 counts as black.
Plane smoothedEdges(const Plane &mask);
// The same, in place.
void smoothEdges(Plane &mask);

} // namespace morvex
