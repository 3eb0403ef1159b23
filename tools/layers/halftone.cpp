#include "halftone.h"
#include "split.h"
#include "cleanup.h"

#include <array>
#include <cmath>
#include <numeric>

namespace morvex {

namespace {

// 19 lines an inch at 300 dpi. Every dot, and in dark tones the web of merged dots,
// costs JB2 bits; a 12-pixel cell made the picture of a grey page cost as much as its
// text, this one a quarter less.
constexpr int kCell = 16;

// A cell darker than its largest dot plus half the rest is inked whole: nearer its
// tone, and a run of such cells is flat black, which JB2 codes for little.
constexpr int kSolid = 255 - (255 - (kCell - 1) * (kCell - 1) * 255 / (kCell * kCell)) / 2;

// Thresholds of one screen cell: a round dot that grows from the cell's centre.
// The cell's first row and column stay white, so dark dots never merge into one web
// of ink: JB2 codes such a web pixel by pixel, where separate dots of one size are a
// single shape placed again. Tones darker than the dot can grow stay at its largest.
const std::array<uint8_t, kCell * kCell> &screen()
{
    static const std::array<uint8_t, kCell * kCell> cell = [] {
        std::array<double, kCell * kCell> spot{};
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                spot[size_t(y * kCell + x)] = x == 0 || y == 0 ? 1e9
                                                               : std::cos(2 * M_PI * (x + 0.5) / kCell)
                                                                     + std::cos(2 * M_PI * (y + 0.5) / kCell)
                                                                     + 1e-6 * (y * kCell + x);
        std::array<int, kCell * kCell> order{};
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return spot[size_t(a)] < spot[size_t(b)]; });
        std::array<uint8_t, kCell * kCell> t{};
        constexpr int inner = (kCell - 1) * (kCell - 1);
        for (int rank = 0; rank < kCell * kCell; ++rank)
            t[size_t(order[size_t(rank)])] = rank < inner ? uint8_t((2 * rank + 1) * 255 / (2 * kCell * kCell)) : 255;
        return t;
    }();
    return cell;
}

} // namespace

void halftoneBlocks(Plane &out, const Plane &grey, const Plane &area, int block)
{
    // One dot a cell, sized by the cell's mean: a handful of dot shapes that JB2
    // codes once each, where a per-pixel screen would give every dot its own.
    const auto &t = screen();
    for (int cy = 0; cy < out.height; cy += kCell) {
        const int y1 = std::min(out.height, cy + kCell);
        for (int cx = 0; cx < out.width; cx += kCell) {
            const int x1 = std::min(out.width, cx + kCell);
            if (!area.at(cx / block, cy / block) && !area.at((x1 - 1) / block, (y1 - 1) / block))
                continue;
            int sum = 0;
            for (int y = cy; y < y1; ++y)
                for (int x = cx; x < x1; ++x)
                    sum += grey.at(x, y);
            const int dark = 255 - sum / ((y1 - cy) * (x1 - cx));
            const bool solid = dark >= kSolid;
            for (int y = cy; y < y1; ++y)
                for (int x = cx; x < x1; ++x)
                    if (area.at(x / block, y / block))
                        out.at(x, y) = uint8_t(solid || dark > t[size_t((y - cy) * kCell + (x - cx))]);
        }
    }
}

Plane bitonalFromGrey(const Plane &grey, int dpi, bool smooth)
{
    // A negative (light print on dark ground) has no paper to measure ink against,
    // and all of it would pass for a picture: one cut for the whole page.
    if (paperLevel(grey) < 128 || commonestLevel(grey) < 128) {
        Plane out = thresholded(grey, otsuThreshold(grey));
        return smooth ? smoothedEdges(out) : out;
    }
    const PageSplit split = splitPage(grey, dpi, false);
    Plane out = locallyThresholded(grey, split.levels);
    if (smooth)
        out = smoothedEdges(out);
    if (split.pictureShare > 0)
        halftoneBlocks(out, grey, split.pictures, split.block);
    return out;
}

} // namespace morvex
