#pragma once
// Repeated letters made one shape: on a black-and-white scan every copy of a letter
// carries its own edge noise, which costs JB2 bits and matches badly. Copies that
// agree closely are replaced by their pixel-wise vote, which lies nearer the printed
// letter than any single copy does.

#include "raster.h"

namespace morvex {

struct ShapeStats {
    int shapes = 0;   // marks looked at
    int classes = 0;  // groups of two or more alike marks
    int replaced = 0; // marks that took their group's shape
};

Plane unifiedShapes(const Plane &mask, int dpi, ShapeStats *stats = nullptr);

} // namespace morvex
