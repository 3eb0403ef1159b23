#pragma once
// Repeated letters made one shape: on a black-and-white scan every copy of a letter
// carries its own edge noise, which costs JB2 bits and matches badly. Copies that
// agree closely are replaced by their pixel-wise vote, which lies nearer the printed
// letter than any single copy does.

#include "jb2.h"
#include "plane.h"

namespace morvex {

struct ShapeStats {
    int shapes = 0;   // marks looked at
    int classes = 0;  // groups of two or more alike marks
    int replaced = 0; // marks that took their group's shape
};

Plane unifiedShapes(const Plane &mask, int dpi, ShapeStats *stats = nullptr);

// The same vote with the page kept as shapes and where they lie, in reading order;
// blits index `shapes`. Drawn, it is the page unifiedShapes makes.
struct ShapedPage {
    int width = 0, height = 0;
    std::vector<Plane> shapes;
    std::vector<ShapeBlit> blits;
};
ShapedPage shapedPage(const Plane &mask, int dpi, ShapeStats *stats = nullptr);

// A document's pages with the shapes alike on several pages made one, by the same
// vote over all their copies, and moved into a dictionary the pages share: the
// pages' blits index the dictionary first, then their own shapes.
struct SharedShapes {
    std::vector<Plane> dictionary;
    std::vector<ShapedPage> pages;
};
SharedShapes sharedShapes(const std::vector<ShapedPage> &pages, int dpi);

// A page drawn from its shapes.
Plane renderedShapes(const ShapedPage &page, const std::vector<Plane> &dictionary = {});

} // namespace morvex
