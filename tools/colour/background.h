#pragma once
// The background layer of a mixed-raster page: its paper, and how fine its pictures'
// colour is.
//
// The paper: beside the text, the cells the mask leaves hold the glyphs' antialiased
// rims and a JPEG scan's ringing, and all over the page the scanner's noise: detail
// IW44 spends its finest slices on, a ghost of the text in the background that costs
// as much as the pictures do. Outside the pictures it is paper, and coded as the
// paper's tone.

#include "pixels.h"

namespace morvex {

// The layer cells (`factor` pixels a side, laid from the page's bottom edge up, as
// layerPad says) whose centre falls in a block set in `blocks` (`block` pixels a side)
// of a page `pageHeight` rows high.
Plane cellsInBlocks(const Plane &blocks, int block, int factor, int cellsWide, int cellsHigh, int pageHeight);

struct PaperReach {
    int nearText = 4;  // cells from a don't-care cell (the text) that are rim, whatever their tone
    int tile = 8;      // side, in cells, of the squares the paper's tone is measured over
    int tolerance = 8; // levels from the paper's tone that are noise
};
// The measures for a layer at 1/`factor` of a page of `dpi`.
PaperReach paperReach(int dpi, int factor);

// Cells neither in `keep` nor don't-care take the paper's tone when they are near the
// text or within the tolerance of it; others (a tinted band, a rule) stay. The tone
// is, square by square, the mean of the cells away from the text within the
// tolerance of their median luminance, blended bilinearly between the squares'
// centres (across a tint's edge, where the blend is neither side's, the cell's own
// square's); a square without such cells takes its neighbours'.
void evenPaper(Layer &layer, const Plane &keep, const PaperReach &reach);

// How much colour detail the layer's cells in `cells` hold below two cells: the mean
// distance, in levels of the colour differences (blue and red less luminance), of a
// cell from the mean of its 2x2 square, over the squares wholly in `cells`. 0 for a
// grey layer or one without such squares. A photograph's is over a level; a smooth
// drawing's or a scanner's colour noise's, about half one.
double colourDetail(const QImage &layer, const Plane &cells);

} // namespace morvex
