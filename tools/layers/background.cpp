/*
 * Evens out the paper tone of a background layer and scores how much colour detail it holds.
 * evenPaper builds luminance, text and usable planes from the layer's don't-care mask and the
 * `keep` plane. It widens the text by nearText with grown, measures each tile's tone from the
 * clean cells left, fills tiles with no clean cells from their neighbours, and blends the tile
 * tones between tile centres into each usable cell. paperReach sets the sizes from resolution and
 * factor, cellsInBlocks maps a coarse block plane onto layer cells, and colourDetail scores chroma
 * spread inside 2 x 2 cells.
 */
#include "background.h"

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

// How far the blend between squares may stray from a cell's own square: the light
// falling off across a page, not the edge of a tinted area.
constexpr float kBlendReach = 4;

inline int lumOf(QRgb c)
{
    // The weights add up to 256, so the shift keeps white at 255; pure red gives 76 and pure green
    // gives 149.
    return (77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) >> 8;
}

// Cells within `r` of a set cell, a square's reach: counts in a sliding window
// along each row, then down each column.
Plane grown(const Plane &set, int r)
{
    const int w = set.width, h = set.height;
    Plane across(w, h), out(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t *s = &set.px[size_t(y) * size_t(w)];
        uint8_t *d = &across.px[size_t(y) * size_t(w)];
        int count = 0;
        // The window is preloaded with cells 0..r-1, so adding s[x + r] at x = 0 covers 0..r. With
        // r = 2, a set cell at x = 5 marks cells 3..7; with r = 0, the row is copied.
        for (int x = 0; x < std::min(r, w); ++x)
            count += s[x] != 0;
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                count += s[x + r] != 0;
            if (x - r - 1 >= 0)
                count -= s[x - r - 1] != 0;
            d[x] = count > 0;
        }
    }
    std::vector<int> count(static_cast<size_t>(w));
    auto addRow = [&](int y, int sign) {
        const uint8_t *s = &across.px[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            count[size_t(x)] += sign * s[x];
    };
    // The column pass sums the row results the same way, so the whole is a square dilation of side
    // 2r + 1.
    for (int y = 0; y < std::min(r, h); ++y)
        addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + r < h)
            addRow(y + r, 1);
        if (y - r - 1 >= 0)
            addRow(y - r - 1, -1);
        uint8_t *d = &out.px[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            d[x] = count[size_t(x)] > 0;
    }
    return out;
}

// The paper's tone square by square.
struct Tones {
    int wide = 0, high = 0;
    std::vector<float> c[3];
    std::vector<uint8_t> valid;
    float at(int channel, int x, int y) const { return c[channel][size_t(y) * size_t(wide) + size_t(x)]; }
};

Tones measuredTones(const Layer &layer, const Plane &lum, const Plane &clean, const PaperReach &reach, int channels)
{
    const int w = lum.width, h = lum.height, t = reach.tile;
    Tones tones;
    // The tile count rounds up, so the last row and column of tiles may be partial: a width of
    // 1000 with tile 15 gives 67 tiles, and the last is 10 cells wide.
    tones.wide = (w + t - 1) / t;
    tones.high = (h + t - 1) / t;
    const size_t n = size_t(tones.wide) * size_t(tones.high);
    for (auto &c : tones.c)
        c.assign(n, 0.f);
    tones.valid.assign(n, 0);
    std::vector<uint8_t> levels;
    levels.reserve(size_t(t) * size_t(t));
    for (int ty = 0; ty < tones.high; ++ty)
        for (int tx = 0; tx < tones.wide; ++tx) {
            const int x0 = tx * t, x1 = std::min(w, x0 + t), y0 = ty * t, y1 = std::min(h, y0 + t);
            levels.clear();
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (clean.at(x, y))
                        levels.push_back(lum.at(x, y));
            if (levels.empty())
                continue;
            // The median: a square that holds the edge of a band takes the side most of it is on.
            auto mid = levels.begin() + std::ptrdiff_t(levels.size() / 2);
            std::nth_element(levels.begin(), mid, levels.end());
            const int median = *mid;
            // Only clean cells whose luminance lies within the tolerance of the median count
            // toward the mean, which keeps stray marks out. With a non-negative tolerance the
            // median cell itself always qualifies, so count is at least one.
            double sum[3] = {0, 0, 0};
            int count = 0;
            for (int y = y0; y < y1; ++y) {
                const uchar *line = layer.image.constScanLine(y);
                for (int x = x0; x < x1; ++x) {
                    if (!clean.at(x, y) || std::abs(lum.at(x, y) - median) > reach.tolerance)
                        continue;
                    if (channels == 1) {
                        sum[0] += line[x];
                    } else {
                        const QRgb v = reinterpret_cast<const QRgb *>(line)[x];
                        sum[0] += qRed(v);
                        sum[1] += qGreen(v);
                        sum[2] += qBlue(v);
                    }
                    ++count;
                }
            }
            const size_t i = size_t(ty) * size_t(tones.wide) + size_t(tx);
            for (int c = 0; c < channels; ++c)
                tones.c[c][i] = float(sum[c] / count);
            tones.valid[i] = 1;
        }
    return tones;
}

// Squares with no paper of their own (dense text) take the mean of their measured
// neighbours, round by round. False when no square was measured.
bool filledTones(Tones &tones, int channels)
{
    if (std::none_of(tones.valid.begin(), tones.valid.end(), [](uint8_t v) { return v != 0; }))
        return false;
    const int w = tones.wide, h = tones.high;
    for (bool changed = true; changed;) {
        changed = false;
        // Each round reads a snapshot, so a tile filled in this round feeds its neighbours only in
        // the next round; the fill spreads one ring at a time, whatever the scan order. The grid
        // is connected and at least one tile is valid, so the loop ends with every tile filled.
        const std::vector<uint8_t> before = tones.valid;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (before[i])
                    continue;
                float sum[3] = {0, 0, 0};
                int count = 0;
                const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
                        continue;
                    const size_t j = size_t(ny[k]) * size_t(w) + size_t(nx[k]);
                    if (!before[j])
                        continue;
                    for (int c = 0; c < channels; ++c)
                        sum[c] += tones.c[c][j];
                    ++count;
                }
                if (count == 0)
                    continue;
                for (int c = 0; c < channels; ++c)
                    tones.c[c][i] = sum[c] / float(count);
                tones.valid[i] = 1;
                changed = true;
            }
    }
    return true;
}

// Where a cell falls between square centres: the lower square, the upper one, and
// the weight of the upper one.
struct Between {
    int k0, k1;
    float t;
};
std::vector<Between> placed(int cells, int tile, int squares)
{
    std::vector<Between> out(static_cast<size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        // The position is in tile units from the first tile's centre. With tile 15, cell 7 sits at
        // 0 (tile 0 alone), cell 14 at 0.47 between tiles 0 and 1, and cell 22 at 1.0. Cells
        // before the first centre get t = 0, and cells past the last centre clamp both tiles to
        // the last one.
        const float pos = (float(i) + 0.5f) / float(tile) - 0.5f;
        const int k = int(std::floor(pos));
        Between &b = out[size_t(i)];
        b.k0 = std::clamp(k, 0, squares - 1);
        b.k1 = std::clamp(k + 1, 0, squares - 1);
        b.t = pos < 0 ? 0.f : pos - float(k);
    }
    return out;
}

} // namespace

Plane cellsInBlocks(const Plane &blocks, int block, int factor, int cellsWide, int cellsHigh, int pageHeight)
{
    Plane out(cellsWide, cellsHigh);
    // With no blocks or a non-positive block size, the plane is returned as constructed, with no
    // cell marked.
    if (block <= 0 || blocks.width == 0 || blocks.height == 0)
        return out;
    const int pad = layerPad(pageHeight, factor);
    for (int cy = 0; cy < cellsHigh; ++cy) {
        // The centre of each cell in page pixels picks its block, with rows shifted up by
        // layerPad's pad and held at 0. For factor 3 and block 16, column 10 has centre 31 and
        // falls in block 1. Rows only grow, so the first row past the blocks ends the loop.
        const int by = std::max(0, cy * factor - pad + factor / 2) / block;
        if (by >= blocks.height)
            break;
        for (int cx = 0; cx < cellsWide; ++cx) {
            const int bx = (cx * factor + factor / 2) / block;
            if (bx < blocks.width)
                out.at(cx, cy) = blocks.at(bx, by) != 0;
        }
    }
    return out;
}

PaperReach paperReach(int dpi, int factor)
{
    PaperReach r;
    const int f = std::max(1, factor);
    // A glyph's rim and a JPEG block's ringing (8 pixels whatever the resolution).
    const int nearPixels = std::max(8, dpi / 40);
    // The reach is rounded up to whole cells: at 600 dpi and factor 3, 15 page pixels give 5
    // cells.
    r.nearText = (nearPixels + f - 1) / f;
    // About 1.3 mm: finer than the light falls off across a page.
    r.tile = std::max(2, (dpi / 20 + f / 2) / f);
    return r;
}

void evenPaper(Layer &layer, const Plane &keep, const PaperReach &reach)
{
    const int w = layer.image.width(), h = layer.image.height();
    if (w == 0 || h == 0 || reach.tile <= 0)
        return;
    const bool grey = layer.image.format() == QImage::Format_Grayscale8;
    if (!grey && layer.image.format() != QImage::Format_RGB32 && layer.image.format() != QImage::Format_ARGB32)
        layer.image = layer.image.convertToFormat(QImage::Format_RGB32);
    const int channels = grey ? 1 : 3;
    Plane lum(w, h), text(w, h), usable(w, h);
    for (int y = 0; y < h; ++y) {
        const uchar *line = layer.image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            lum.at(x, y) = uint8_t(grey ? line[x] : lumOf(reinterpret_cast<const QRgb *>(line)[x]));
            const bool inPicture = keep.at(x, y) != 0, dontCare = layer.dontCare.at(x, y) != 0;
            text.at(x, y) = dontCare && !inPicture;
            // Picture cells are neither text nor usable, so they are never measured or rewritten.
            usable.at(x, y) = !dontCare && !inPicture;
        }
    }
    const Plane near = grown(text, reach.nearText);
    Plane clean(w, h);
    for (size_t i = 0; i < clean.px.size(); ++i)
        clean.px[i] = usable.px[i] && !near.px[i];
    Tones tones = measuredTones(layer, lum, clean, reach, channels);
    // When no tile had a clean cell, the layer keeps its tones.
    if (!filledTones(tones, channels))
        return;
    const std::vector<Between> across = placed(w, reach.tile, tones.wide), down = placed(h, reach.tile, tones.high);
    for (int y = 0; y < h; ++y) {
        const Between &by = down[size_t(y)];
        uchar *line = layer.image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            if (!usable.at(x, y))
                continue;
            const Between &bx = across[size_t(x)];
            const int ownX = x / reach.tile, ownY = y / reach.tile;
            float v[3];
            bool blend = true;
            for (int c = 0; c < channels; ++c) {
                const float top = tones.at(c, bx.k0, by.k0) * (1 - bx.t) + tones.at(c, bx.k1, by.k0) * bx.t;
                const float bottom = tones.at(c, bx.k0, by.k1) * (1 - bx.t) + tones.at(c, bx.k1, by.k1) * bx.t;
                v[c] = top * (1 - by.t) + bottom * by.t;
                // One channel that strays past kBlendReach is enough for the own tile's tone to
                // replace every channel. With the own tile at 240 and a blend of 230, the gap of
                // 10 exceeds 4, so the cell takes 240.
                blend = blend && std::abs(v[c] - tones.at(c, ownX, ownY)) <= kBlendReach;
            }
            // Across the edge of a band the blend is neither side's tone: the cell's own
            // square says which side it is on.
            if (!blend)
                for (int c = 0; c < channels; ++c)
                    v[c] = tones.at(c, ownX, ownY);
            const int r = int(std::lround(v[0]));
            if (grey) {
                // A cell is rewritten only when it lies near text or its luminance is already
                // within the tolerance of the new tone; a usable cell farther off keeps its value.
                if (near.at(x, y) || std::abs(lum.at(x, y) - r) <= reach.tolerance)
                    line[x] = uchar(std::clamp(r, 0, 255));
                continue;
            }
            const QRgb tone = qRgb(std::clamp(r, 0, 255), std::clamp(int(std::lround(v[1])), 0, 255),
                                   std::clamp(int(std::lround(v[2])), 0, 255));
            if (near.at(x, y) || std::abs(lum.at(x, y) - lumOf(tone)) <= reach.tolerance)
                reinterpret_cast<QRgb *>(line)[x] = tone;
        }
    }
}

double colourDetail(const QImage &layer, const Plane &cells)
{
    if (layer.format() == QImage::Format_Grayscale8 || layer.isNull())
        return 0;
    const QImage rgb = layer.format() == QImage::Format_RGB32 ? layer : layer.convertToFormat(QImage::Format_RGB32);
    // Both sides are limited to the cell plane and rounded down to even, so every 2 x 2 block read
    // stays inside both.
    const int w = std::min(rgb.width(), cells.width) / 2 * 2, h = std::min(rgb.height(), cells.height) / 2 * 2;
    qint64 distance = 0, counted = 0;
    for (int y = 0; y < h; y += 2) {
        const QRgb *row[2] = {reinterpret_cast<const QRgb *>(rgb.constScanLine(y)),
                              reinterpret_cast<const QRgb *>(rgb.constScanLine(y + 1))};
        for (int x = 0; x < w; x += 2) {
            if (!cells.at(x, y) || !cells.at(x + 1, y) || !cells.at(x, y + 1) || !cells.at(x + 1, y + 1))
                continue;
            int cb[4], cr[4], sumB = 0, sumR = 0;
            for (int k = 0; k < 4; ++k) {
                const QRgb v = row[k / 2][x + k % 2];
                const int lum = lumOf(v);
                // The scaling by four lets the block's sum, which is four times the mean, be
                // subtracted to give four times each deviation. With blue minus luminance of 10,
                // 10, 10 and 14, the sum is 44, and the deviations are 4, 4, 4 and 12 quarter
                // levels.
                cb[k] = 4 * (qBlue(v) - lum);
                cr[k] = 4 * (qRed(v) - lum);
                sumB += cb[k] / 4;
                sumR += cr[k] / 4;
            }
            for (int k = 0; k < 4; ++k)
                distance += std::abs(cb[k] - sumB) + std::abs(cr[k] - sumR);
            // Each block adds eight deviations, blue and red for four cells, so the result is the
            // mean absolute deviation in levels.
            counted += 8;
        }
    }
    // Distances are in quarter levels.
    return counted ? double(distance) / double(counted) / 4.0 : 0.0;
}

} // namespace morvex
