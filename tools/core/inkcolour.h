#pragma once
// The colour of the ink, taken from the cores of the glyphs: the antialiased rim
// of a stroke is paper and ink mixed, and averaging it in washes the text out.

#include "raster.h"

namespace morvex {

// The foreground layer at 1/`factor` of the page: each cell the mean colour of the
// darkest mask pixels in it (those within a scanner's noise of its darkest);
// `dontCare` marks cells without ink.
Layer inkLayer(const QImage &page, const Plane &grey, const Plane &mask, int factor, bool greyPage);

} // namespace morvex
