#include "halftone.h"
#include "split.h"
#include "cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <QRect>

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

// Tiles judged against the rest of their picture that keep their own way: about
// 2 cm², two lines of a caption.
constexpr int kOwnWay = 6;

// A tile without ink is the ground of print nearby when its tone is this near it:
// light falls off across a photographed page, a photograph's shades go further.
constexpr int kSameGround = 40;

// A block whose tones spread less than this holds one tone and its noise (as the
// threshold's ink contrast); ink this much darker than the rest of its block is
// print, less is a tone that happens to cross the threshold.
constexpr int kOneTone = 48;
constexpr int kPrintDepth = kOneTone / 2;

// What the ink of a picture area's tiles looks like, tile by tile.
struct TileInk {
    int pixels = 0, ink = 0, letterInk = 0;
    bool rim = false;
    qint64 groundSum = 0, inkSum = 0; // the tones around the ink and of it, off the rim
    int ground = 0, inked = 0;
    int middle = 0;        // mid tones in blocks with contrast
    qint64 depth = 0;      // per ink pixel, how much darker than the rest of its block
};

// Picture blocks near the paper around: where a tint meets the paper, the threshold
// measured on both sides takes the tint's edge for a band of ink.
Plane pictureRim(const Plane &pictures)
{
    Plane rim(pictures.width, pictures.height);
    for (int y = 0; y < pictures.height; ++y)
        for (int x = 0; x < pictures.width; ++x)
            for (int dy = -3; dy <= 3 && pictures.at(x, y) && !rim.at(x, y); ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < pictures.width && ny < pictures.height && !pictures.at(nx, ny)) {
                        rim.at(x, y) = 1;
                        break;
                    }
                }
    return rim;
}

// Ink of the mask inside `pictures` that is shaped like print: marks no taller than
// large type and no blotch (letters leave most of their box open). Counted into the
// tiles of `tile` blocks where each mark's pixels lie. Marks of other shapes that
// lie mostly along the picture's rim (`rim`) come back marked: no ink of the
// picture's own.
Plane countLetterInk(std::vector<TileInk> &tiles, int tilesWide, const Plane &mask, const Plane &pictures,
                     const Plane &rim, int block, int tile, int dpi)
{
    const int tallest = dpi * 8 / 25; // 8 mm
    const int w = mask.width, h = mask.height;
    Plane rimInk(w, h);
    Plane left(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            left.at(x, y) = mask.at(x, y) && pictures.at(x / block, y / block);
    forEachMark(std::move(left), [&](const std::vector<int> &mark, QRect box) {
        const int bw = box.width(), bh = box.height();
        const bool blotch = std::min(bw, bh) > dpi / 25 && 4 * qint64(mark.size()) > 3 * qint64(bw) * bh;
        const bool letter = bh <= tallest && !blotch;
        const auto alongRim =
            std::count_if(mark.begin(), mark.end(), [&](int i) { return rim.at(i % w / block, i / w / block); });
        const bool onRim = !letter && 3 * alongRim >= 2 * qsizetype(mark.size());
        for (int i : mark) {
            TileInk &t = tiles[size_t((i / w) / (block * tile) * tilesWide + (i % w) / (block * tile))];
            t.letterInk += letter;
            rimInk.px[size_t(i)] = onRim;
        }
    });
    return rimInk;
}

// One block's tones into its tile's: print on a tint is its tint with ink on it and
// little between (the strokes' edges); a photograph has its tones everywhere. Ink
// marked in `skip` counts for neither.
void addBlockTones(TileInk &t, const Plane &grey, const Plane &mask, const Plane &skip, QRect r, bool rim)
{
    r &= QRect(0, 0, grey.width, grey.height);
    std::array<int, 256> hist{};
    int ink = 0, rest = 0, inkSum = 0, restSum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int v = grey.at(x, y);
            ++hist[size_t(v)];
            if (skip.at(x, y))
                continue;
            const bool inked = mask.at(x, y);
            (inked ? ink : rest) += 1;
            (inked ? inkSum : restSum) += v;
        }
    const int n = r.width() * r.height();
    t.pixels += n;
    t.ink += ink;
    if (!rim) {
        t.groundSum += restSum;
        t.ground += rest;
        t.inkSum += inkSum;
        t.inked += ink;
    }
    if (ink > 0 && rest > 0)
        t.depth += qint64(restSum / rest - inkSum / ink) * ink;
    int seen = 0, lo = 0, hi = 0;
    for (int v = 0; v < 256; ++v) {
        seen += hist[size_t(v)];
        if (seen * 50 < n)
            lo = v + 1;
        if (seen * 10 < n * 9)
            hi = v + 1;
    }
    if (hi - lo < kOneTone)
        return;
    const int quarter = (hi - lo) / 4;
    for (int v = lo + quarter + 1; v < hi - quarter; ++v)
        t.middle += hist[size_t(v)];
}

// Groups of tiles, each named by one of its tiles: the tiles of one picture
// (side by side), or with `alike`, runs of tiles judged the same way (corners too).
std::vector<int> tileGroups(const std::vector<int> &kind, const std::vector<TileInk> &tiles, int tw, int th, bool alike)
{
    std::vector<int> group(tiles.size(), -1), members;
    for (size_t s = 0; s < tiles.size(); ++s) {
        if (tiles[s].pixels == 0 || group[s] >= 0 || (alike && kind[s] == 0))
            continue;
        group[s] = int(s);
        members.assign(1, int(s));
        for (size_t k = 0; k < members.size(); ++k) {
            const int x = members[k] % tw, y = members[k] / tw;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx != 0) == (dy != 0) && !(alike && dx && dy))
                        continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= tw || ny >= th)
                        continue;
                    const size_t j = size_t(ny * tw + nx);
                    if (tiles[j].pixels && group[j] < 0 && (!alike || kind[j] == kind[s])) {
                        group[j] = int(s);
                        members.push_back(int(j));
                    }
                }
        }
    }
    return group;
}

// Tiles without ink between tiles of print are the tint the print lies on, when
// their tone is that of the print's ground nearby (a tile of rim alone has no
// tone of its own); the rest are tone (the sky of a photograph, the shade of a
// dark part).
void paperOrTone(std::vector<int> &kind, const std::vector<TileInk> &tiles, int tw, int th)
{
    auto ground = [&](size_t i) { return tiles[i].ground ? int(tiles[i].groundSum / tiles[i].ground) : 0; };
    std::vector<int> from(tiles.size(), -1); // the ground a tile of paper was reached with
    std::vector<size_t> queue;
    for (size_t i = 0; i < tiles.size(); ++i)
        if (kind[i] > 0) {
            from[i] = ground(i);
            queue.push_back(i);
        }
    for (size_t k = 0; k < queue.size(); ++k) {
        const size_t i = queue[k];
        if (!tiles[i].ground) // no way on around the rim
            continue;
        const int x = int(i) % tw, y = int(i) / tw;
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int d = 0; d < 4; ++d) {
            if (nx[d] < 0 || ny[d] < 0 || nx[d] >= tw || ny[d] >= th)
                continue;
            const size_t j = size_t(ny[d] * tw + nx[d]);
            if (tiles[j].pixels && kind[j] == 0 && from[j] < 0
                && (!tiles[j].ground || std::abs(ground(j) - from[i]) <= kSameGround)) {
                from[j] = from[i];
                queue.push_back(j);
            }
        }
    }
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].pixels && kind[i] == 0)
            kind[i] = from[i] >= 0 ? 1 : -1;
}

// The band along a tint's edge cut again where the picture is print, a third of
// the way from the ink to the ground of the print nearby (inside the tile, or
// beside it): the letters it swallowed come back, the tint goes, and so does the
// shade a photograph's edge often has.
void recutRimBand(Plane &mask, const Plane &grey, const Plane &rimInk, const Plane &tone,
                  const std::vector<TileInk> &tiles, int tw, int th, int block, int tile)
{
    const int side = block * tile;
    std::vector<int> cut(tiles.size(), -1);
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx)
            for (int r = 0; r <= 1 && cut[size_t(ty * tw + tx)] < 0; ++r)
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int x = tx + dx, y = ty + dy;
                        if (x < 0 || y < 0 || x >= tw || y >= th)
                            continue;
                        const TileInk &t = tiles[size_t(y * tw + x)];
                        if (t.ground && t.inked && cut[size_t(ty * tw + tx)] < 0)
                            cut[size_t(ty * tw + tx)] = int((t.groundSum / t.ground + 2 * (t.inkSum / t.inked)) / 3);
                    }
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (rimInk.at(x, y) && !tone.at(x / block, y / block))
                mask.at(x, y) = grey.at(x, y) < cut[size_t(y / side * tw + x / side)];
}

} // namespace

Plane continuousTone(Plane &mask, const Plane &grey, const Plane &pictures, int block, int dpi)
{
    const int tile = std::max(1, dpi * 6 / 25 / block); // about 6 mm
    const int tw = (pictures.width + tile - 1) / tile, th = (pictures.height + tile - 1) / tile;
    std::vector<TileInk> tiles(size_t(tw) * size_t(th));
    const Plane rim = pictureRim(pictures);
    const Plane rimInk = countLetterInk(tiles, tw, mask, pictures, rim, block, tile, dpi);
    for (int by = 0; by < pictures.height; ++by)
        for (int bx = 0; bx < pictures.width; ++bx)
            if (pictures.at(bx, by)) {
                TileInk &t = tiles[size_t(by / tile * tw + bx / tile)];
                t.rim = t.rim || rim.at(bx, by);
                addBlockTones(t, grey, mask, rimInk, QRect(bx * block, by * block, block, block), rim.at(bx, by));
            }
    // 1 print, -1 tone, 0 no ink to judge by. Print: most ink in marks shaped like
    // letters, clearly darker than their ground, and few tones between.
    std::vector<int> kind(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TileInk &t = tiles[i];
        if (t.pixels == 0)
            continue;
        const double inkShare = double(t.ink) / t.pixels, letters = t.ink ? double(t.letterInk) / t.ink : 0;
        const double midShare = double(t.middle) / t.pixels, depth = t.ink ? double(t.depth) / t.ink : 0;
        if (inkShare >= 0.01)
            kind[i] = letters >= 0.75 && midShare <= 0.25 && depth >= kPrintDepth ? 1 : -1;
    }
    // Within one picture the most of its tiles decide. Tiles that disagree keep their
    // own way only together with enough like them, as a caption in a tinted box:
    // small dark things on a light ground (a distant window, a twig) pass for print
    // a tile or two at a time. Along the rim they always go with the rest: the band
    // there is no part of the picture.
    const std::vector<int> region = tileGroups(kind, tiles, tw, th, false);
    const std::vector<int> cluster = tileGroups(kind, tiles, tw, th, true);
    std::vector<int> votes(tiles.size()), size(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i)
        if (region[i] >= 0) {
            votes[size_t(region[i])] += kind[i];
            if (kind[i] && !tiles[i].rim)
                ++size[size_t(cluster[i])];
        }
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (region[i] < 0)
            continue;
        const int most = votes[size_t(region[i])] > 0 ? 1 : -1;
        if (kind[i] != 0 && kind[i] != most && (tiles[i].rim || size[size_t(cluster[i])] < kOwnWay))
            kind[i] = most;
    }
    paperOrTone(kind, tiles, tw, th);
    Plane tone(pictures.width, pictures.height);
    for (int by = 0; by < pictures.height; ++by)
        for (int bx = 0; bx < pictures.width; ++bx)
            tone.at(bx, by) = pictures.at(bx, by) && kind[size_t(by / tile * tw + bx / tile)] < 0;
    recutRimBand(mask, grey, rimInk, tone, tiles, tw, th, block, tile);
    return tone;
}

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
        halftoneBlocks(out, grey, continuousTone(out, grey, split.pictures, split.block, dpi), split.block);
    return out;
}

} // namespace morvex
