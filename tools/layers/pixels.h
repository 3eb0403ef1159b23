#pragma once
// In-process page preparation: luminance, thresholds, the text mask with picture
// regions kept out of it, and subsampled layers.

#include "plane.h"

#include <QImage>
#include <cstdint>
#include <vector>

namespace morvex {

Plane luminance(const QImage &image);

// True when the page holds at most two colours; their luminances come back.
bool twoColours(const QImage &image, int *darkLum, int *lightLum);

int otsuThreshold(const Plane &grey);
// The commonest light level: the paper, toned or not.
int paperLevel(const Plane &grey);
// The commonest level of all.
int commonestLevel(const Plane &grey);

Plane thresholded(const Plane &grey, int threshold);

// Clears the mask over large dark picture areas found at about 1 mm blocks; a plain
// threshold would otherwise carry photographs into the mask as speckle.
// Returns the number of pixels cleared.
qsizetype clearPictureAreas(Plane &mask, const Plane &grey, int dpi, int threshold, int paper);
// The picture areas alone, one value per block of `*block` pixels a side.
Plane pictureBlocks(const Plane &grey, int dpi, int threshold, int paper, int *block);
// Clears the mask over the blocks set in `region`; returns the pixels cleared.
qsizetype clearBlocks(Plane &mask, const Plane &region, int block);

Plane dilated(const Plane &mask);

// A layer subsampled by `factor`: each pixel the mean colour of the chosen source
// pixels (inside the mask for the foreground, outside it for the background);
// `dontCare` marks pixels that had none, for c44 -mask.
struct Layer {
    QImage image;
    Plane dontCare;
};
// The decoder lays a layer's cells from the page's bottom edge up: a page whose
// height is no multiple of `factor` has its top cell row cut short by this many
// rows, and every layer is cut so, or it shows shifted against the mask.
int layerPad(int height, int factor);
Layer subsampledLayer(const QImage &page, const Plane &mask, bool insideMask, int factor, bool grey);

// Where pictures meet the paper, the background as the decoder will enlarge it
// (bilinearly, cell centres at the middle of their pixels) falls short of the page:
// the picture's edge smears over the paper and leaves a light rim inside. Rounds of
// putting back into each cell the mean of what the enlargement misses there
// (back-projection), over the cells along the border of the picture blocks in
// `pictures` (`block` pixels a side); pixels set in `skip` count for nothing.
void sharpenPictureBorders(Layer &layer, const QImage &page, const Plane &skip, const Plane &pictures, int block, int factor,
                           bool grey);

// Colour sums for one row of a layer's cells, and the row they make: each cell the
// mean of what was added to it, or `empty` and don't-care when nothing was.
struct CellSums {
    std::vector<quint32> r, g, b, n;
    explicit CellSums(int cells) : r(size_t(cells)), g(size_t(cells)), b(size_t(cells)), n(size_t(cells)) {}
    void clear();
    void add(size_t cell, quint32 red, quint32 green, quint32 blue, quint32 count)
    {
        r[cell] += red;
        g[cell] += green;
        b[cell] += blue;
        n[cell] += count;
    }
    void emitRow(Layer &layer, int row, bool grey, QRgb empty) const;
};

} // namespace morvex
