#pragma once
// The colour of the ink, taken from the cores of the glyphs: the antialiased rim
// of a stroke is paper and ink mixed, and averaging it in washes the text out.

#include "pixels.h"

namespace morvex {

// The foreground layer at 1/`factor` of the page. Each glyph (8-connected mask
// pixels) takes the mean colour of its core, the pixels within a scanner's noise of
// its darkest; each cell is the mean over the glyphs' pixels in it. `dontCare`
// marks cells without ink.
Layer inkLayer(const QImage &page, const Plane &grey, const Plane &mask, int factor, bool greyPage);

} // namespace morvex
