#pragma once
// A grey page for a bitonal coder: text cut where its ink meets the paper, and
// pictures as a clustered-dot halftone, which keeps their tones and repeats few
// shapes, instead of a threshold that turns them into black slabs. Print on a
// tinted or darker ground inside a picture (a photographed page) is cut as text:
// a screen would drown its letters.

#include "pixels.h"

namespace morvex {

// `smooth`: scanner edge noise off the text.
Plane bitonalFromGrey(const Plane &grey, int dpi, bool smooth);

// The blocks of `pictures` that hold continuous tone; print on a tint (its ink in
// `mask` as letters) is left out, and the band the threshold makes along the
// tint's edge taken off `mask` there.
Plane continuousTone(Plane &mask, const Plane &grey, const Plane &pictures, int block, int dpi);

// Clustered-dot screen over `area` blocks (`block` pixels a side) of `out`.
void halftoneBlocks(Plane &out, const Plane &grey, const Plane &area, int block);

} // namespace morvex
