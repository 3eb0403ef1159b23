/*
 * Splits a grey page into a text mask and picture blocks: it measures ink levels, thresholds
 * locally, optionally smooths, then clears picture blocks from the mask and records their share.
 */
#include "split.h"
#include "cleanup.h"

namespace morvex {

PageSplit splitPage(const Plane &grey, int dpi, bool smooth)
{
    PageSplit split;
    split.levels = inkLevels(grey, dpi);
    split.mask = locallyThresholded(grey, split.levels);
    if (smooth)
        smoothEdges(split.mask);
    split.pictures = pictureBlocks(grey, dpi, split.levels.typical, split.levels.paper, &split.block);
    clearBlocks(split.mask, split.pictures, split.block);
    // An empty picture plane leaves pictureShare at zero instead of dividing by zero.
    if (!split.pictures.px.empty())
        split.pictureShare = double(split.pictures.count()) / double(split.pictures.px.size());
    return split;
}

Plane textMask(const Plane &grey, int dpi)
{
    // Always unsmoothed.
    return splitPage(grey, dpi, false).mask;
}

} // namespace morvex
