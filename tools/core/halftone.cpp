/*
 * Makes a bitonal page from a grey one: splitPage supplies per-region levels and the picture
 * blocks, the locally thresholded page goes through edge smoothing, and only the picture blocks
 * are then redrawn with a clustered-dot screen. The screen is one 8×8 cell of thresholds, built on
 * first use and tiled over the page by pixel coordinates.
 */
#include "halftone.h"
#include "split.h"
#include "cleanup.h"

#include <array>
#include <cmath>
#include <numeric>

namespace morvex {

namespace {

constexpr int kCell = 8; // 37.5 lines an inch at 300 dpi: coarse enough for JB2 to find repeats

// Thresholds of one screen cell: a round dot that grows from the cell's centre.
const std::array<uint8_t, kCell * kCell> &screen()
{
    // Built once, on the first call. The spot value is lowest at the cell's centre, so ranking it
    // ascending makes the dot grow outward from there; the 1e-6 term keeps equal spots apart, so
    // the order does not depend on the sort.
    static const std::array<uint8_t, kCell * kCell> cell = [] {
        std::array<double, kCell * kCell> spot{};
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                spot[size_t(y * kCell + x)] = std::cos(2 * M_PI * (x + 0.5) / kCell) + std::cos(2 * M_PI * (y + 0.5) / kCell)
                                              + 1e-6 * (y * kCell + x);
        std::array<int, kCell * kCell> order{};
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return spot[size_t(a)] < spot[size_t(b)]; });
        std::array<uint8_t, kCell * kCell> t{};
        for (int rank = 0; rank < kCell * kCell; ++rank)
            t[size_t(order[size_t(rank)])] = uint8_t((2 * rank + 1) * 255 / (2 * kCell * kCell));
        return t;
    }();
    return cell;
}

} // namespace

void halftoneBlocks(Plane &out, const Plane &grey, const Plane &area, int block)
{
    const auto &t = screen();
    for (int y = 0; y < out.height; ++y) {
        const uint8_t *g = &grey.px[size_t(y) * size_t(grey.width)];
        uint8_t *o = &out.px[size_t(y) * size_t(out.width)];
        const uint8_t *tr = &t[size_t((y % kCell) * kCell)];
        for (int x = 0; x < out.width; ++x)
            if (area.at(x / block, y / block))
                o[x] = uint8_t(255 - g[x] > tr[x % kCell]);
    }
}

Plane bitonalFromGrey(const Plane &grey, int dpi)
{
    const PageSplit split = splitPage(grey, dpi);
    Plane out = smoothedEdges(locallyThresholded(grey, split.levels));
    if (split.pictureShare > 0)
        halftoneBlocks(out, grey, split.pictures, split.block);
    return out;
}

} // namespace morvex
