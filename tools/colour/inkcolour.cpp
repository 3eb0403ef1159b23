/*
 * Builds the foreground layer by giving each glyph of the mask one ink colour and then shrinking
 * the result into cells. Mask rows are cut into runs, and runs that touch across neighbouring rows
 * are merged with a union-find. Each glyph's colour is the mean page colour over its pixels within
 * kCoreSpread of its darkest grey. Each cell row then sums, through CellSums, the colours of the
 * runs in its page rows, weighted by pixel count. rowStart indexes the runs by row, and both the
 * merging and the cell pass rely on it.
 */
#include "inkcolour.h"

#include <algorithm>
#include <cstring>

namespace morvex {

namespace {
// How far above the darkest pixel of a glyph its core reaches: scanner noise and
// JPEG ringing, not yet the rim.
constexpr int kCoreSpread = 14;

// A horizontal run of mask pixels; runs that touch (diagonals too) form a glyph.
struct Run {
    int y, x0, x1; // x1 exclusive
    size_t parent;
};

size_t root(std::vector<Run> &runs, size_t i)
{
    while (runs[i].parent != i) {
        // Path halving: each step points a run at its grandparent, which shortens later lookups.
        runs[i].parent = runs[runs[i].parent].parent;
        i = runs[i].parent;
    }
    return i;
}

void join(std::vector<Run> &runs, size_t a, size_t b)
{
    a = root(runs, a);
    b = root(runs, b);
    if (a != b)
        runs[std::max(a, b)].parent = std::min(a, b);
}
} // namespace

Layer inkLayer(const QImage &page, const Plane &grey, const Plane &mask, int factor, bool greyPage)
{
    const QImage src = greyPage ? QImage() : page.format() == QImage::Format_RGB32 ? page : page.convertToFormat(QImage::Format_RGB32);
    const int width = grey.width, height = grey.height;

    std::vector<Run> runs;
    // The runs of row y occupy [rowStart[y], rowStart[y+1]); the extra entry closes the last row.
    std::vector<size_t> rowStart(size_t(height) + 1);
    for (int y = 0; y < height; ++y) {
        rowStart[size_t(y)] = runs.size();
        const uint8_t *m = &mask.px[size_t(y) * size_t(width)];
        for (int x = 0; x < width;) {
            if (!m[x]) {
                // Paper eight pixels a step: most of a page is.
                quint64 eight = 1;
                // eight stays 1 when fewer than eight cells remain, so the skip by eight happens
                // only when all eight copied bytes are zero.
                if (x + 8 <= width)
                    std::memcpy(&eight, m + x, 8);
                x += eight ? 1 : 8;
                continue;
            }
            const int x0 = x;
            while (x < width && m[x])
                ++x;
            // Each run starts as its own root.
            runs.push_back({y, x0, x, runs.size()});
        }
        if (y > 0) {
            size_t a = rowStart[size_t(y) - 1], b = rowStart[size_t(y)];
            const size_t aEnd = rowStart[size_t(y)], bEnd = runs.size();
            // Both rows' runs are in x order, so one merge-like walk finds every overlapping pair,
            // advancing whichever run ends first.
            while (a < aEnd && b < bEnd) {
                // With x1 exclusive, a.x0 == b.x1 means the runs meet only at a corner, so
                // diagonal neighbours join: [5,8) above [8,10) is joined.
                if (runs[a].x0 <= runs[b].x1 && runs[b].x0 <= runs[a].x1)
                    join(runs, a, b);
                if (runs[a].x1 < runs[b].x1)
                    ++a;
                else
                    ++b;
            }
        }
    }
    rowStart[size_t(height)] = runs.size();

    // One colour a glyph, from its core: a hairline or a serif then carries the ink of
    // its stem, not the paper its rim lets through.
    std::vector<int> darkest(runs.size(), 256);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run &run = runs[i];
        const uint8_t *l = &grey.px[size_t(run.y) * size_t(width)];
        const int d = *std::min_element(l + run.x0, l + run.x1);
        int &dr = darkest[root(runs, i)];
        dr = std::min(dr, d);
    }
    std::vector<quint64> sr(runs.size()), sg(runs.size()), sb(runs.size()), sn(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run &run = runs[i];
        const size_t g = root(runs, i);
        const int limit = darkest[g] + kCoreSpread;
        const uint8_t *l = &grey.px[size_t(run.y) * size_t(width)];
        const QRgb *px = greyPage ? nullptr : reinterpret_cast<const QRgb *>(src.constScanLine(run.y));
        for (int x = run.x0; x < run.x1; ++x) {
            if (l[x] > limit)
                continue;
            if (px) {
                sr[g] += quint64(qRed(px[x]));
                sg[g] += quint64(qGreen(px[x]));
                sb[g] += quint64(qBlue(px[x]));
            } else {
                sr[g] += l[x];
            }
            ++sn[g];
        }
    }
    std::vector<QRgb> colour(runs.size());
    // Only roots carry sums, and a root's count is at least one because its darkest pixel passes
    // the limit.
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].parent == i && sn[i])
            colour[i] = qRgb(int(sr[i] / sn[i]), int(sg[i] / sn[i]), int(sb[i] / sn[i]));

    const int w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
    Layer layer;
    layer.image = QImage(w, h, greyPage ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    layer.dontCare = Plane(w, h);
    CellSums sums(w);
    const int pad = layerPad(height, factor);
    for (int by = 0; by < h; ++by) {
        sums.clear();
        const size_t first = rowStart[size_t(std::max(0, by * factor - pad))];
        // The page rows of cell row by, shifted by the layer's pad and clamped to the page;
        // rowStart turns them into a range of runs.
        const size_t last = rowStart[size_t(std::min(height, (by + 1) * factor - pad))];
        for (size_t i = first; i < last; ++i) {
            const Run &run = runs[i];
            const QRgb c = colour[root(runs, i)];
            for (int x = run.x0; x < run.x1;) {
                // A run is split at cell borders: with factor 4, [6,13) adds 2 pixels to cell 1, 4
                // to cell 2 and 1 to cell 3.
                const int cell = x / factor, end = std::min(run.x1, (cell + 1) * factor);
                const quint32 n = quint32(end - x);
                sums.add(size_t(cell), n * quint32(qRed(c)), n * quint32(qGreen(c)), n * quint32(qBlue(c)), n);
                x = end;
            }
        }
        sums.emitRow(layer, by, greyPage, qRgb(0, 0, 0));
    }
    return layer;
}

} // namespace morvex
