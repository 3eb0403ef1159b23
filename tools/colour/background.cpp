/*
 * Evens the paper of a background layer and measures how fine its colour is. evenPaper flags each
 * cell as picture, text or usable, and markNear widens the text flag. measuredTones then takes one
 * paper tone per square from the usable cells away from the text, filledTones gives squares
 * without such cells their neighbours' tone, and evenPaper repaints usable cells with the tone
 * blended between square centres at the positions placed computes. cellsInBlocks maps a plane of
 * blocks onto the layer's cells, paperReach sizes the measures from the resolution, and
 * colourDetail scores the colour spread inside 2x2 squares.
 */
#include "background.h"

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

// How far the blend between squares may stray from a cell's own square: the light
// falling off across a page, not the edge of a tinted area.
constexpr float kBlendReach = 4;

// The weights sum to 256, so the shift keeps the result in 0..255: white gives 255*256>>8 = 255.
inline int lumOf(QRgb c)
{
    return (77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) >> 8;
}

// A cell's flags: what it is, and how near the text.
enum : uint8_t { kText = 1, kUsable = 2, kAcross = 4, kNear = 8 };

// Flags kNear on cells within `r` of a kText cell, a square's reach: counts in a
// sliding window along each row (into kAcross), then down each column.
void markNear(Plane &flags, int r)
{
    const int w = flags.width, h = flags.height;
    // The row pass reads only kText bits while it writes kAcross into the same cells, so cells
    // already marked still count correctly.
    for (int y = 0; y < h; ++y) {
        uint8_t *f = &flags.px[size_t(y) * size_t(w)];
        int count = 0;
        // Primes the window with cells 0..r-1; each step then adds cell x+r and drops cell x-r-1,
        // so the window is [x-r, x+r]. For r = 2, x = 0 covers 0..2 and x = 5 covers 3..7.
        for (int x = 0; x < std::min(r, w); ++x)
            count += f[x] & kText;
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                count += f[x + r] & kText;
            if (x - r - 1 >= 0)
                count -= f[x - r - 1] & kText;
            f[x] = uint8_t(count > 0 ? f[x] | kAcross : f[x]);
        }
    }
    // One running count per column of kAcross cells in rows [y-r, y+r], so kNear lands on every
    // cell whose (2r+1)-wide square holds a text cell, text cells included.
    std::vector<int> count(static_cast<size_t>(w));
    auto addRow = [&](int y, int sign) {
        const uint8_t *f = &flags.px[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            count[size_t(x)] += sign * ((f[x] & kAcross) != 0);
    };
    for (int y = 0; y < std::min(r, h); ++y)
        addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + r < h)
            addRow(y + r, 1);
        if (y - r - 1 >= 0)
            addRow(y - r - 1, -1);
        uint8_t *f = &flags.px[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            f[x] = uint8_t(count[size_t(x)] > 0 ? f[x] | kNear : f[x]);
    }
}

inline bool isClean(uint8_t f)
{
    // Picture and text cells carry no kUsable bit, so neither is ever clean.
    return (f & (kUsable | kNear)) == kUsable;
}

// The paper's tone square by square.
struct Tones {
    int wide = 0, high = 0;
    std::vector<float> c[3];
    std::vector<uint8_t> valid;
    float at(int channel, int x, int y) const { return c[channel][size_t(y) * size_t(wide) + size_t(x)]; }
};

Tones measuredTones(const Layer &layer, const Plane &lum, const Plane &flags, const PaperReach &reach, int channels)
{
    const int w = lum.width, h = lum.height, t = reach.tile;
    Tones tones;
    // Rounded up, so a partial square at the right or bottom edge still gets its own tone.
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
            for (int y = y0; y < y1; ++y) {
                const uint8_t *f = &flags.px[size_t(y) * size_t(w)], *l = &lum.px[size_t(y) * size_t(w)];
                for (int x = x0; x < x1; ++x)
                    if (isClean(f[x]))
                        levels.push_back(l[x]);
            }
            // A square with no clean cell stays invalid and is left to filledTones.
            if (levels.empty())
                continue;
            // The median: a square that holds the edge of a band takes the side most of it is on.
            auto mid = levels.begin() + std::ptrdiff_t(levels.size() / 2);
            // Places the median without a full sort; for an even count it is the upper of the two
            // middle values.
            std::nth_element(levels.begin(), mid, levels.end());
            const int median = *mid;
            int sum[3] = {0, 0, 0};
            int count = 0;
            for (int y = y0; y < y1; ++y) {
                const uchar *line = layer.image.constScanLine(y);
                const uint8_t *f = &flags.px[size_t(y) * size_t(w)], *l = &lum.px[size_t(y) * size_t(w)];
                for (int x = x0; x < x1; ++x) {
                    // The cell holding the median passes at distance 0, so count is at least one
                    // whenever tolerance is not negative.
                    if (!isClean(f[x]) || std::abs(l[x] - median) > reach.tolerance)
                        continue;
                    if (channels == 1) {
                        sum[0] += line[x];
                    } else {
                        // Only 32-bit formats reach this branch, because evenPaper converts every
                        // other non-grey format first.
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
                tones.c[c][i] = float(sum[c]) / float(count);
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
    // When any square is measured, each round fills at least one more square until all are filled,
    // because every square links to the others through its four neighbours.
    for (bool changed = true; changed;) {
        changed = false;
        // Each round reads a snapshot, so a square filled in this round feeds no other in the same
        // round, and the result does not depend on scan order. For a 1x3 row measured only at its
        // left, round one fills the middle and round two fills the right.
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
        // This is the position in square units, where square k's centre sits at k. With tile 8,
        // cell 4 gives 0.0625 (k0 0, k1 1, t 0.0625) and cell 11 gives 0.9375. Cell 0 gives
        // -0.4375, before the first centre, so t is 0 and the cell takes square 0 alone.
        const float pos = (float(i) + 0.5f) / float(tile) - 0.5f;
        const int k = int(std::floor(pos));
        Between &b = out[size_t(i)];
        b.k0 = std::clamp(k, 0, squares - 1);
        // Past the last centre, k1 clamps onto k0, so the weight has no effect there.
        b.k1 = std::clamp(k + 1, 0, squares - 1);
        b.t = pos < 0 ? 0.f : pos - float(k);
    }
    return out;
}

} // namespace

Plane cellsInBlocks(const Plane &blocks, int block, int factor, int cellsWide, int cellsHigh, int pageHeight)
{
    Plane out(cellsWide, cellsHigh);
    // A non-positive block or an empty blocks plane returns out as constructed.
    if (block <= 0 || blocks.width == 0 || blocks.height == 0)
        return out;
    const int pad = layerPad(pageHeight, factor);
    std::vector<int> blockOf(static_cast<size_t>(cellsWide));
    for (int cx = 0; cx < cellsWide; ++cx)
        blockOf[size_t(cx)] = std::min((cx * factor + factor / 2) / block, blocks.width);
    for (int cy = 0; cy < cellsHigh; ++cy) {
        // The cell's centre row, shifted up by the pad the layer adds above the page; centres
        // inside the pad clamp to page row 0.
        const int by = std::max(0, cy * factor - pad + factor / 2) / block;
        // Rows come in order, so once a cell row reaches past the last block row, the remaining
        // rows are left as constructed.
        if (by >= blocks.height)
            break;
        const uint8_t *row = &blocks.px[size_t(by) * size_t(blocks.width)];
        uint8_t *cells = &out.px[size_t(cy) * size_t(cellsWide)];
        for (int cx = 0; cx < cellsWide; ++cx) {
            const int bx = blockOf[size_t(cx)];
            cells[cx] = bx < blocks.width && row[bx] != 0;
        }
    }
    return out;
}

PaperReach paperReach(int dpi, int factor)
{
    PaperReach r;
    // Kept at 1 or more because both measures divide by it.
    const int f = std::max(1, factor);
    // A glyph's rim and a JPEG block's ringing (8 pixels whatever the resolution).
    const int nearPixels = std::max(8, dpi / 40);
    // Rounded up to whole cells: at 300 dpi and factor 3, dpi/40 is 7, which is raised to 8
    // pixels, or 3 cells.
    r.nearText = (nearPixels + f - 1) / f;
    // About 1.3 mm: finer than the light falls off across a page.
    r.tile = std::max(2, (dpi / 20 + f / 2) / f);
    return r;
}

void evenPaper(Layer &layer, const Plane &keep, const PaperReach &reach)
{
    const int w = layer.image.width(), h = layer.image.height();
    // tile is used as a divisor below, so a non-positive one leaves the layer untouched, as an
    // empty layer does.
    if (w == 0 || h == 0 || reach.tile <= 0)
        return;
    const bool grey = layer.image.format() == QImage::Format_Grayscale8;
    // ARGB32 shares RGB32's pixel layout and is kept; any other non-grey format is converted so
    // every row can be read as QRgb.
    if (!grey && layer.image.format() != QImage::Format_RGB32 && layer.image.format() != QImage::Format_ARGB32)
        layer.image = layer.image.convertToFormat(QImage::Format_RGB32);
    const int channels = grey ? 1 : 3;
    Plane lum(w, h), flags(w, h);
    for (int y = 0; y < h; ++y) {
        const uchar *line = layer.image.constScanLine(y);
        const size_t row = size_t(y) * size_t(w);
        // keep and dontCare are indexed with the layer's width, so both must be as large as the
        // image.
        const uint8_t *inPicture = &keep.px[row], *dontCare = &layer.dontCare.px[row];
        uint8_t *l = &lum.px[row], *f = &flags.px[row];
        for (int x = 0; x < w; ++x) {
            l[x] = uint8_t(grey ? line[x] : lumOf(reinterpret_cast<const QRgb *>(line)[x]));
            // Picture cells get no flag and are never repainted; don't-care cells are text, and
            // the rest are usable.
            f[x] = inPicture[x] ? 0 : dontCare[x] ? kText : kUsable;
        }
    }
    markNear(flags, reach.nearText);
    Tones tones = measuredTones(layer, lum, flags, reach, channels);
    // With no square measured there is no paper tone, and the layer stays as it is apart from any
    // format change made above.
    if (!filledTones(tones, channels))
        return;
    const std::vector<Between> across = placed(w, reach.tile, tones.wide), down = placed(h, reach.tile, tones.high);
    // Each row's tones blended down first, then across per cell.
    std::vector<int> ownColumn(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        ownColumn[size_t(x)] = x / reach.tile;
    std::vector<float> column[3];
    for (auto &c : column)
        c.resize(size_t(tones.wide));
    // For each row, the tones of the two square rows around it are blended once into column, so
    // each cell needs only the horizontal blend.
    for (int y = 0; y < h; ++y) {
        const Between &by = down[size_t(y)];
        const size_t ownRow = size_t(y / reach.tile) * size_t(tones.wide);
        const float *own[3];
        for (int c = 0; c < channels; ++c) {
            own[c] = &tones.c[c][ownRow];
            const float *top = &tones.c[c][size_t(by.k0) * size_t(tones.wide)];
            const float *bottom = &tones.c[c][size_t(by.k1) * size_t(tones.wide)];
            for (int k = 0; k < tones.wide; ++k)
                column[c][size_t(k)] = top[k] * (1 - by.t) + bottom[k] * by.t;
        }
        const size_t row = size_t(y) * size_t(w);
        const uint8_t *f = &flags.px[row], *l = &lum.px[row];
        uchar *line = layer.image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            if (!(f[x] & kUsable))
                continue;
            const Between &bx = across[size_t(x)];
            const int ownX = ownColumn[size_t(x)];
            float mixed[3];
            bool blend = true;
            for (int c = 0; c < channels; ++c) {
                mixed[c] = column[c][size_t(bx.k0)] * (1 - bx.t) + column[c][size_t(bx.k1)] * bx.t;
                // If any channel's blend strays more than kBlendReach from the cell's own square,
                // all channels take the own square's tone.
                blend = blend && std::abs(mixed[c] - own[c][ownX]) <= kBlendReach;
            }
            // Across the edge of a band the blend is neither side's tone: the cell's own
            // square says which side it is on.
            int v[3];
            for (int c = 0; c < channels; ++c)
                v[c] = std::clamp(int((blend ? mixed[c] : own[c][ownX]) + 0.5f), 0, 255);
            if (grey) {
                // Cells near the text are rim and are always repainted; other cells are repainted
                // only within tolerance of the tone, so a tint or a rule farther off keeps its
                // colour.
                if ((f[x] & kNear) || std::abs(l[x] - v[0]) <= reach.tolerance)
                    line[x] = uchar(v[0]);
                continue;
            }
            const QRgb tone = qRgb(v[0], v[1], v[2]);
            if ((f[x] & kNear) || std::abs(l[x] - lumOf(tone)) <= reach.tolerance)
                reinterpret_cast<QRgb *>(line)[x] = tone;
        }
    }
}

double colourDetail(const QImage &layer, const Plane &cells)
{
    if (layer.format() == QImage::Format_Grayscale8 || layer.isNull())
        return 0;
    const QImage rgb = layer.format() == QImage::Format_RGB32 ? layer : layer.convertToFormat(QImage::Format_RGB32);
    // Both sides are rounded down to even over the overlap of image and cells, so a trailing odd
    // row or column is skipped.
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
                // The differences are scaled by 4 so that sumB, their unscaled sum, is four times
                // the square's mean on the same scale as cb, and every term stays a whole number.
                cb[k] = 4 * (qBlue(v) - lum);
                cr[k] = 4 * (qRed(v) - lum);
                sumB += cb[k] / 4;
                sumR += cr[k] / 4;
            }
            for (int k = 0; k < 4; ++k)
                distance += std::abs(cb[k] - sumB) + std::abs(cr[k] - sumR);
            // Eight distances per square: two channels for each of four cells. For example, blue
            // less luminance of 0, 0, 0 and 4 with equal red values gives cb 0, 0, 0, 16 and sumB
            // 4, for distances 4+4+4+12 = 24 quarter levels, so the result is 24/8/4 = 0.75.
            counted += 8;
        }
    }
    // Distances are in quarter levels.
    return counted ? double(distance) / double(counted) / 4.0 : 0.0;
}

} // namespace morvex
