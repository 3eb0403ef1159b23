#pragma once
// A page split into ink, pictures and paper: the plan of a mixed-raster page.

#include "threshold.h"

namespace morvex {

struct PageSplit {
    InkLevels levels;
    Plane mask;            // ink, pictures kept out
    Plane pictures;        // picture areas, one value per block
    int block = 0;         // side of a picture block in pixels
    double pictureShare = 0;
};

// `smooth`: scanner edge noise off the mask.
PageSplit splitPage(const Plane &grey, int dpi, bool smooth);

// The mask of a mixed-raster page alone.
Plane textMask(const Plane &grey, int dpi);

} // namespace morvex
