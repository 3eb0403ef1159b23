/*
 * Turns Qt page images into 8-bit grey planes and draws page-level facts from their histograms: an
 * Otsu cut, the paper tone, the commonest level, and whether only two colours occur. A block grid
 * about 1 mm a side then marks picture areas: dark, off-paper blocks are seeded, opened by 3x3,
 * grown through toned blocks and widened by one block; clearBlocks wipes those blocks from a mask.
 * subsampledLayer averages the masked-in or masked-out pixels of each factor-by-factor cell
 * through CellSums and the shared reciprocal table, marking empty cells as don't-care.
 * sharpenPictureBorders must run on such a layer afterwards: near picture edges it nudges cells so
 * that their bilinear enlargement comes closer to the page.
 */
#include "pixels.h"

#include <algorithm>
#include <array>
#include <deque>

namespace morvex {

static inline uint8_t lumOf(QRgb c)
{
    // The weights add up to 256, so the shift gives a weighted mean in 0..255: white (255,255,255)
    // gives 255*256>>8 = 255.
    return uint8_t((77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) >> 8);
}

Plane luminance(const QImage &image)
{
    Plane out(image.width(), image.height());
    // Three paths: grey rows are copied as they are, 1-bit rows are unpacked through their colour
    // table, and every other format is read as RGB32, converting it first unless it is RGB32 or
    // ARGB32.
    if (image.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < image.height(); ++y)
            std::copy_n(image.constScanLine(y), image.width(), &out.at(0, y));
        return out;
    }
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        const bool msb = image.format() == QImage::Format_Mono;
        // With a one-entry colour table both bit values map to that entry's luminance.
        const uint8_t level[2] = {lumOf(image.color(0)), lumOf(image.colorCount() > 1 ? image.color(1) : image.color(0))};
        for (int y = 0; y < image.height(); ++y) {
            const uchar *bits = image.constScanLine(y);
            uint8_t *dst = &out.at(0, y);
            for (int x = 0; x < image.width(); ++x) {
                // Format_Mono keeps the leftmost pixel in a byte's high bit and MonoLSB in its low
                // bit: for x = 10 it reads byte 1, at bit 5 or bit 2.
                const int bit = msb ? (bits[x >> 3] >> (7 - (x & 7))) & 1 : (bits[x >> 3] >> (x & 7)) & 1;
                dst[x] = level[bit];
            }
        }
        return out;
    }
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        uint8_t *dst = &out.at(0, y);
        for (int x = 0; x < width; ++x)
            dst[x] = lumOf(line[x]);
    }
    return out;
}

// True when the image holds at most two distinct colours, with alpha ignored; their luminances go
// out as dark and light. A third colour returns false at once. Mono and small indexed images are
// judged by their colour tables, so an entry no pixel uses still counts.
bool twoColours(const QImage &image, int *darkLum, int *lightLum)
{
    QRgb a = 0, b = 0;
    int seen = 0;
    // a and b hold the first two colours seen. Alpha is forced opaque, so colours that differ only
    // in alpha count as one.
    auto add = [&](QRgb c) {
        c |= 0xff000000u;
        if (seen > 0 && c == a)
            return true;
        if (seen > 1 && c == b)
            return true;
        if (seen == 2)
            return false;
        (seen == 0 ? a : b) = c;
        ++seen;
        return true;
    };
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB
        || image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        // Indexed8 with more than two table entries is converted and checked pixel by pixel, since
        // its table alone cannot settle the question.
        if (image.depth() == 1 || table.size() <= 2) {
            for (QRgb c : table)
                add(c);
        } else {
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            return twoColours(rgb, darkLum, lightLum);
        }
    } else if (image.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < image.height(); ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (!add(qRgb(line[x], line[x], line[x])))
                    return false;
        }
    } else {
        const QImage rgb = image.format() == QImage::Format_RGB32 ? image
                                                                   : image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x)
                if (!add(line[x]))
                    return false;
        }
    }
    // With nothing seen (an empty table), a stays 0 and both luminances come out 0.
    int la = lumOf(a), lb = seen > 1 ? lumOf(b) : la;
    // The missing side becomes the opposite extreme: a lone white gives dark 0 and light 255, and
    // a lone black gives 0 and 255 as well.
    if (seen == 1) { // one colour only: a blank sheet, or a black one
        if (la < 128)
            lb = 255;
        else
            la = 0;
    }
    if (darkLum)
        *darkLum = std::min(la, lb);
    if (lightLum)
        *lightLum = std::max(la, lb);
    return true;
}

static std::array<qint64, 256> histogram(const Plane &grey)
{
    std::array<qint64, 256> h{};
    for (uint8_t v : grey.px)
        ++h[v];
    return h;
}

// Tries every cut i, with levels up to i as one class and the rest as the other, and keeps the cut
// with the largest wB*wF*(mB-mF)^2. That is the between-class variance scaled by a constant, so
// the choice is the same. Strict > keeps the lowest of tied cuts. An empty plane, or one with a
// single level, never scores a cut and returns 128.
static int otsuFromHistogram(const std::array<qint64, 256> &h, double total)
{
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(h[size_t(i)]);
    double sumB = 0, wB = 0, best = -1;
    int t = 128;
    for (int i = 0; i < 256; ++i) {
        wB += double(h[size_t(i)]);
        if (wB == 0)
            continue;
        const double wF = total - wB;
        if (wF == 0)
            break;
        sumB += double(i) * double(h[size_t(i)]);
        const double mB = sumB / wB, mF = (sum - sumB) / wF;
        const double between = wB * wF * (mB - mF) * (mB - mF);
        if (between > best) {
            best = between;
            t = i + 1; // pixels below t are ink
        }
    }
    return t;
}

int otsuThreshold(const Plane &grey)
{
    return otsuFromHistogram(histogram(grey), double(grey.px.size()));
}

static int paperFromHistogram(const std::array<qint64, 256> &h)
{
    // The paper is the commonest level in the lighter half of what the page holds.
    int lo = 128;
    qint64 best = -1;
    int level = 255;
    for (int i = lo; i < 256; ++i)
        if (h[size_t(i)] > best) {
            best = h[size_t(i)];
            level = i;
        }
    if (best <= 0) { // a dark page: take the commonest level overall
        for (int i = 0; i < 256; ++i)
            if (h[size_t(i)] > best) {
                best = h[size_t(i)];
                level = i;
            }
    }
    return level;
}

int paperLevel(const Plane &grey)
{
    return paperFromHistogram(histogram(grey));
}

int commonestLevel(const Plane &grey)
{
    const auto h = histogram(grey);
    // max_element returns the first maximum, so ties go to the darker level.
    return int(std::max_element(h.begin(), h.end()) - h.begin());
}

Plane thresholded(const Plane &grey, int threshold)
{
    // Ink is 1 and strictly below the threshold: threshold 0 marks nothing and 256 marks every
    // pixel.
    Plane out(grey.width, grey.height);
    for (size_t i = 0; i < grey.px.size(); ++i)
        out.px[i] = uint8_t(grey.px[i] < threshold);
    return out;
}

Plane pictureBlocks(const Plane &grey, int dpi, int threshold, int paper, int *block)
{
    // At 300 dpi this gives (300+12)/25 = 12 pixels; below about 88 dpi it stays at the floor of
    // 4.
    const int b = std::max(4, (dpi + 12) / 25); // about 1 mm
    if (block)
        *block = b;
    // The grid rounds up, so the last block row and column may be short. Under 3 blocks either
    // way, no 3x3 opening fits, and an empty grid of that size comes back.
    const int bw = (grey.width + b - 1) / b, bh = (grey.height + b - 1) / b;
    if (bw < 3 || bh < 3)
        return Plane(std::max(0, bw), std::max(0, bh));
    // Pixels more than 24 levels under the paper count as off it. For a paper level of 24 or less
    // the cut is 0 and no pixel counts.
    const int offPaper = std::max(0, paper - 24);
    // Per block: share of dark (ink-level) pixels and of pixels off the paper tone.
    Plane seed(bw, bh), toned(bw, bh);
    // Counted down each column of a block row first (a loop the compiler vectorises),
    // then across each block.
    std::vector<quint32> darkCols(static_cast<size_t>(grey.width)), offCols(static_cast<size_t>(grey.width));
    for (int by = 0; by < bh; ++by) {
        std::fill(darkCols.begin(), darkCols.end(), 0);
        std::fill(offCols.begin(), offCols.end(), 0);
        const int y0 = by * b, y1 = std::min(grey.height, y0 + b);
        for (int y = y0; y < y1; ++y) {
            const uint8_t *row = &grey.px[size_t(y) * size_t(grey.width)];
            quint32 *d = darkCols.data(), *o = offCols.data();
            for (int x = 0; x < grey.width; ++x) {
                d[x] += row[x] < threshold;
                o[x] += row[x] < offPaper;
            }
        }
        for (int bx = 0, x0 = 0; bx < bw; ++bx, x0 += b) {
            const int x1 = std::min(grey.width, x0 + b);
            int dark = 0, off = 0;
            for (int x = x0; x < x1; ++x) {
                dark += int(darkCols[size_t(x)]);
                off += int(offCols[size_t(x)]);
            }
            const int n = (x1 - x0) * (y1 - y0);
            // A seed needs at least 40% ink and at least 90% off the paper, which the open ground
            // between text strokes fails. For a full 12x12 block (n = 144) that means at least 58
            // dark pixels and at least 130 off-paper ones.
            seed.at(bx, by) = 10 * dark >= 4 * n && 10 * off >= 9 * n;
            toned.at(bx, by) = 10 * off >= 9 * n;
        }
    }
    // Opening by 3x3 blocks: strokes of even bold type are narrower than 3 mm.
    Plane eroded(bw, bh);
    // The outermost blocks are never eroded into, so a seed survives only where a full 3x3 of
    // seeds fits inside the grid. The dilation after it completes the opening.
    for (int y = 1; y + 1 < bh; ++y)
        for (int x = 1; x + 1 < bw; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = seed.at(x + dx, y + dy);
            eroded.at(x, y) = all;
        }
    Plane region = dilated(eroded);
    // Grow through toned blocks, so a picture's lighter parts go with its dark core.
    std::deque<std::pair<int, int>> queue;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            if (region.at(x, y))
                queue.emplace_back(x, y);
    // Breadth-first growth through 4-neighbours that are toned. Each block is set before it is
    // queued, so none enters the queue twice.
    while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= bw || ny[k] >= bh)
                continue;
            if (!region.at(nx[k], ny[k]) && toned.at(nx[k], ny[k])) {
                region.at(nx[k], ny[k]) = 1;
                queue.emplace_back(nx[k], ny[k]);
            }
        }
    }
    return dilated(region); // a block of margin for the picture's soft edge
}

qsizetype clearPictureAreas(Plane &mask, const Plane &grey, int dpi, int threshold, int paper)
{
    int b = 0;
    const Plane region = pictureBlocks(grey, dpi, threshold, paper, &b);
    // The sum of the mask bytes cleared, which counts pixels when the mask holds 0 and 1.
    return clearBlocks(mask, region, b);
}

// Each mask row y reads block row y / b, so the region grid has to reach the mask's bottom row.
// Columns past the mask's width are clipped. An empty region clears nothing.
qsizetype clearBlocks(Plane &mask, const Plane &region, int b)
{
    const int bw = region.width;
    if (bw == 0)
        return 0;
    qsizetype cleared = 0;
    for (int y = 0; y < mask.height; ++y) {
        uint8_t *row = &mask.px[size_t(y) * size_t(mask.width)];
        for (int bx = 0, x0 = 0; bx < bw; ++bx, x0 += b) {
            if (!region.at(bx, y / b))
                continue;
            const int x1 = std::min(mask.width, x0 + b);
            for (int x = x0; x < x1; ++x) {
                cleared += row[x];
                row[x] = 0;
            }
        }
    }
    return cleared;
}

// A 3x3 OR done in two passes, across then down. Three across-pass rows live in a ring indexed by
// y % 3. Pixels off the plane add nothing, since missing rows reuse the middle one and OR with it
// changes nothing.
Plane dilated(const Plane &mask)
{
    const int w = mask.width, h = mask.height;
    Plane out(w, h);
    if (w == 0 || h == 0)
        return out;
    // Three rows of the horizontal pass at a time, not a whole plane of them.
    std::vector<uint8_t> rows(size_t(w) * 3);
    auto horizontal = [&](int y) {
        const uint8_t *src = &mask.px[size_t(y) * size_t(w)];
        uint8_t *dst = &rows[size_t(y % 3) * size_t(w)];
        dst[0] = src[0] | (w > 1 ? src[1] : 0);
        for (int x = 1; x + 1 < w; ++x)
            dst[x] = src[x - 1] | src[x] | src[x + 1];
        if (w > 1)
            dst[w - 1] = src[w - 2] | src[w - 1];
        return dst;
    };
    // Row y+1 goes into slot (y+1) % 3, the slot of row y-2, which no output row needs any more.
    horizontal(0);
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h)
            horizontal(y + 1);
        const uint8_t *mid = &rows[size_t(y % 3) * size_t(w)];
        // (y + 2) % 3 is row y-1's slot, written so that no index goes negative.
        const uint8_t *up = y > 0 ? &rows[size_t((y + 2) % 3) * size_t(w)] : mid;
        const uint8_t *down = y + 1 < h ? &rows[size_t((y + 1) % 3) * size_t(w)] : mid;
        uint8_t *dst = &out.px[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            dst[x] = up[x] | mid[x] | down[x];
    }
    return out;
}

int layerPad(int height, int factor)
{
    // Rows needed to reach a multiple of factor: height 100 with factor 3 gives 102 - 100 = 2.
    return (height + factor - 1) / factor * factor - height;
}

namespace {
// The column sums of a row of cells added up across each cell, `Factor` columns
// (0: `factor`, known at run time only); the last cell may be cut short.
template<int Factor>
void acrossCells(CellSums &sums, const std::vector<quint32> &rb, const std::vector<quint32> &gs, const std::vector<quint32> &bs,
                 const std::vector<quint32> &cs, int factor, bool grey, bool shared)
{
    // For factors 2 and 3, f is a compile-time constant, so the inner loop can be unrolled. The
    // last cell sums only up to width.
    const int f = Factor ? Factor : factor, width = int(cs.size()), cells = int(sums.n.size());
    for (int bx = 0; bx < cells; ++bx) {
        const int x0 = bx * f;
        quint32 r = 0, g = 0, b = 0, c = 0;
        if (x0 + f <= width) {
            for (int i = 0; i < f; ++i) {
                r += rb[size_t(x0 + i)];
                g += gs[size_t(x0 + i)];
                c += cs[size_t(x0 + i)];
                if (!shared)
                    b += bs[size_t(x0 + i)];
            }
        } else {
            for (int x = x0; x < width; ++x) {
                r += rb[size_t(x)];
                g += gs[size_t(x)];
                c += cs[size_t(x)];
                if (!shared)
                    b += bs[size_t(x)];
            }
        }
        const size_t i = size_t(bx);
        sums.n[i] = c;
        // In grey pages r holds the grey sum. In shared mode red sits in the upper half of rb and
        // blue in the lower. Green sums were kept at bit 8, so the shift by 8 takes them down.
        if (grey) {
            sums.r[i] = r;
        } else if (shared) {
            sums.r[i] = r >> 16;
            sums.g[i] = g >> 8;
            sums.b[i] = r & 0xffffu;
        } else {
            sums.r[i] = r;
            sums.g[i] = g >> 8;
            sums.b[i] = b;
        }
    }
}
} // namespace

// Each cell of factor x factor pixels becomes the mean of the pixels chosen by the mask: non-zero
// mask pixels when insideMask, zero ones otherwise. Cells with none chosen come out white and
// marked don't-care. The mask is read with the page's width per row, so it must be at least that
// wide and as tall.
Layer subsampledLayer(const QImage &page, const Plane &mask, bool insideMask, int factor, bool grey)
{
    // Grey pages are summed on one channel: a third of the work and no RGB copy.
    const QImage src = grey ? page.convertToFormat(QImage::Format_Grayscale8)
                            : page.format() == QImage::Format_RGB32 ? page : page.convertToFormat(QImage::Format_RGB32);
    const int w = (src.width() + factor - 1) / factor, h = (src.height() + factor - 1) / factor;
    Layer layer;
    layer.image = QImage(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    layer.dontCare = Plane(w, h);
    CellSums sums(w);
    // k is 1 for a chosen pixel, and 0u - k is then all ones or zero. A left-out pixel is masked
    // to nothing without a branch.
    const quint32 flip = insideMask ? 0 : 1;
    const int pad = layerPad(src.height(), factor), width = src.width();
    // A row of cells in two passes: the chosen pixels summed down each column
    // (branch-free, a pixel left out adds zero: a loop the compiler vectorises), then
    // the columns across each cell. Red and blue share a word, in halves too wide for
    // a cell of up to 16 x 16 pixels to fill (DjVu's layers go to 12); blue has a word
    // of its own beyond.
    const bool shared = factor <= 16;
    const size_t n = size_t(width);
    std::vector<quint32> rb(n), gs(n), bs(shared ? 0 : n), cs(n);
    for (int by = 0; by < h; ++by) {
        for (auto *v : {&rb, &gs, &bs, &cs})
            std::fill(v->begin(), v->end(), 0);
        // Pad rows are counted above the page. With height 100 and factor 3 (pad 2), cell row 0
        // covers page row 0 only, and later cell rows cover three rows each.
        const int y1 = std::min(src.height(), (by + 1) * factor - pad);
        for (int y = std::max(0, by * factor - pad); y < y1; ++y) {
            const uint8_t *m = &mask.px[size_t(y) * size_t(mask.width)];
            const uchar *line = src.constScanLine(y);
            quint32 *r = rb.data(), *g = gs.data(), *c = cs.data();
            if (grey) {
                for (int x = 0; x < width; ++x) {
                    const quint32 k = quint32(m[x] != 0) ^ flip;
                    r[x] += line[x] & (0u - k);
                    c[x] += k;
                }
            } else if (shared) {
                const QRgb *px = reinterpret_cast<const QRgb *>(line);
                for (int x = 0; x < width; ++x) {
                    const quint32 k = quint32(m[x] != 0) ^ flip;
                    const quint32 v = px[x] & (0u - k);
                    r[x] += v & 0xff00ffu;
                    g[x] += v & 0xff00u;
                    c[x] += k;
                }
            } else {
                const QRgb *px = reinterpret_cast<const QRgb *>(line);
                quint32 *b = bs.data();
                for (int x = 0; x < width; ++x) {
                    const quint32 k = quint32(m[x] != 0) ^ flip;
                    const quint32 v = px[x] & (0u - k);
                    r[x] += v >> 16 & 0xffu;
                    g[x] += v & 0xff00u;
                    b[x] += v & 0xffu;
                    c[x] += k;
                }
            }
        }
        switch (factor) {
        case 2: acrossCells<2>(sums, rb, gs, bs, cs, factor, grey, shared); break;
        case 3: acrossCells<3>(sums, rb, gs, bs, cs, factor, grey, shared); break;
        default: acrossCells<0>(sums, rb, gs, bs, cs, factor, grey, shared); break;
        }
        // Every count and every channel the row reads was just written by acrossCells, so sums
        // needs no clearing between rows.
        sums.emitRow(layer, by, grey, qRgb(255, 255, 255));
    }
    return layer;
}

namespace {
// The picture blocks within two blocks of the paper: where a picture's edge lies.
Plane borderBlocks(const Plane &pictures)
{
    Plane edge(pictures.width, pictures.height);
    for (int y = 0; y < pictures.height; ++y)
        for (int x = 0; x < pictures.width; ++x) {
            if (!pictures.at(x, y))
                continue;
            bool paperNear = false;
            for (int dy = -2; dy <= 2 && !paperNear; ++dy)
                for (int dx = -2; dx <= 2 && !paperNear; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    paperNear = nx < 0 || ny < 0 || nx >= pictures.width || ny >= pictures.height || !pictures.at(nx, ny);
                }
            edge.at(x, y) = paperNear;
        }
    return edge;
}
} // namespace

// For each layer cell near a picture's edge, the differences between the page and the layer's
// bilinear enlargement are added up over the cell's edge pixels that skip leaves out. The sum over
// factor² is added to the cell. There are two rounds, each measured against a copy of the layer as
// the last round left it. Don't-care cells are left alone.
void sharpenPictureBorders(Layer &layer, const QImage &page, const Plane &skip, const Plane &pictures, int block, int factor,
                           bool grey)
{
    if (factor < 2 || block <= 0 || pictures.count() == 0)
        return;
    const QImage src = grey ? page.convertToFormat(QImage::Format_Grayscale8)
                            : page.format() == QImage::Format_RGB32 ? page : page.convertToFormat(QImage::Format_RGB32);
    const Plane edge = borderBlocks(pictures);
    const int w = layer.image.width(), h = layer.image.height(), channels = grey ? 1 : 3;
    const int pad = layerPad(src.height(), factor);
    // Where a page pixel falls between cell centres: the lower cell and the weight of
    // the upper one, in 1/256ths.
    auto place = [factor](int p, int cells, int *k0, int *k1, int *t) {
        // The pixel centre in cell units, less half a cell, in 1/256ths. With factor 3, p = 4
        // gives 384 - 128 = 256, so cell 1 with weight 0: its centre. p = 0 gives -86, which is
        // clamped to cell 0 with weight 0.
        const int pos = ((2 * p + 1) * 256) / (2 * factor) - 128;
        *k0 = std::clamp(pos >> 8, 0, cells - 1);
        *k1 = std::min(cells - 1, *k0 + 1);
        *t = pos < 0 ? 0 : pos & 255;
    };
    auto channel = [grey](const uchar *line, int x, int c) {
        if (grey)
            return int(line[x]);
        const QRgb v = reinterpret_cast<const QRgb *>(line)[x];
        return c == 0 ? qRed(v) : c == 1 ? qGreen(v) : qBlue(v);
    };
    std::vector<int> fix(size_t(w) * size_t(channels));
    QImage before = layer.image.copy();
    for (int round = 0; round < 2; ++round) {
        if (round > 0) // into the same memory: a fresh copy would fault a layer's worth of new pages in
            std::copy_n(layer.image.constBits(), layer.image.sizeInBytes(), before.bits());
        for (int by = 0; by < h; ++by) {
            std::fill(fix.begin(), fix.end(), 0);
            bool any = false;
            const int y1 = std::min(src.height(), (by + 1) * factor - pad);
            for (int y = std::max(0, by * factor - pad); y < y1; ++y) {
                if (y / block >= edge.height)
                    break;
                int ky0, ky1, ty;
                // Page rows are offset by pad so that they line up with the padded cell rows of
                // subsampledLayer.
                place(y + pad, h, &ky0, &ky1, &ty);
                const uchar *up = before.constScanLine(ky0), *down = before.constScanLine(ky1), *line = src.constScanLine(y);
                const uint8_t *sk = &skip.px[size_t(y) * size_t(skip.width)];
                const uint8_t *edgeRow = &edge.px[size_t(y / block) * size_t(edge.width)];
                const int width = std::min(src.width(), edge.width * block);
                for (int x = 0; x < width; ++x) {
                    if (!edgeRow[x / block]) {
                        // Jumps to the block's last pixel; the loop's ++x then lands on the next
                        // block.
                        x += block - 1 - x % block; // on to the next block
                        continue;
                    }
                    if (sk[x])
                        continue;
                    int kx0, kx1, tx;
                    place(x, w, &kx0, &kx1, &tx);
                    for (int c = 0; c < channels; ++c) {
                        const int top = channel(up, kx0, c) * (256 - tx) + channel(up, kx1, c) * tx;
                        const int bottom = channel(down, kx0, c) * (256 - tx) + channel(down, kx1, c) * tx;
                        const int enlarged = (top * (256 - ty) + bottom * ty + (1 << 15)) >> 16;
                        // The page pixel minus the enlarged layer value, added up per cell column
                        // and channel.
                        fix[size_t(x / factor) * size_t(channels) + size_t(c)] += channel(line, x, c) - enlarged;
                    }
                    any = true;
                }
            }
            if (!any)
                continue;
            uchar *out = layer.image.scanLine(by);
            const int area = factor * factor;
            for (int bx = 0; bx < w; ++bx) {
                const int *cellFix = &fix[size_t(bx) * size_t(channels)];
                if (layer.dontCare.at(bx, by) || std::all_of(cellFix, cellFix + channels, [](int v) { return v == 0; }))
                    continue;
                int v[3];
                for (int c = 0; c < channels; ++c) {
                    const int f = fix[size_t(bx) * size_t(channels) + size_t(c)];
                    // Dividing by factor² rather than by the pixels used damps cells that are only
                    // partly on the edge. The rounding is to nearest on both signs: f = -5 with
                    // area 9 gives -((5 + 4) / 9) = -1.
                    v[c] = std::clamp(channel(out, bx, c) + (f >= 0 ? (f + area / 2) / area : -((-f + area / 2) / area)), 0, 255);
                }
                if (grey)
                    out[bx] = uchar(v[0]);
                else
                    reinterpret_cast<QRgb *>(out)[bx] = qRgb(v[0], v[1], v[2]);
            }
        }
    }
}

void CellSums::clear()
{
    for (auto *v : {&r, &g, &b, &n})
        std::fill(v->begin(), v->end(), 0);
}

namespace {
// Division by a cell's pixel count as a multiplication: exact for sums and counts
// below 2^16 (the error stays under 1/count). A cell's sum is at most 255 times its
// count, so any count below 256 qualifies.
struct Reciprocals {
    // of[c] = floor(2^32 / c) + 1; of[0] stays 0, and divided never reads it, because emitRow only
    // divides where the count is non-zero.
    std::array<quint64, 256> of{};
    Reciprocals()
    {
        for (quint64 c = 1; c < of.size(); ++c)
            of[c] = (quint64(1) << 32) / c + 1;
    }
};
const Reciprocals kReciprocals;

// Counts of 256 and up use real division. For example sum 510, count 2: 510 * (2^31 + 1) >> 32 =
// 255.
inline quint32 divided(quint32 sum, quint32 count)
{
    if (count < kReciprocals.of.size())
        return quint32((quint64(sum) * kReciprocals.of[count]) >> 32);
    return sum / count;
}
} // namespace

void CellSums::emitRow(Layer &layer, int row, bool grey, QRgb empty) const
{
    uchar *out = layer.image.scanLine(row);
    uint8_t *dontCare = &layer.dontCare.at(0, row);
    const size_t cells = n.size();
    if (grey) {
        for (size_t cell = 0; cell < cells; ++cell) {
            const quint32 c = n[cell];
            // An empty cell is marked don't-care. A filled one keeps its flag as it was, so a flag
            // set before is never cleared here.
            dontCare[cell] = c ? dontCare[cell] : 1;
            // Grey layers take the grey of `empty`, and colour layers take `empty` itself.
            out[cell] = c ? uchar(divided(r[cell], c)) : uchar(qGray(empty));
        }
        return;
    }
    QRgb *px = reinterpret_cast<QRgb *>(out);
    for (size_t cell = 0; cell < cells; ++cell) {
        const quint32 c = n[cell];
        dontCare[cell] = c ? dontCare[cell] : 1;
        px[cell] = c ? qRgb(int(divided(r[cell], c)), int(divided(g[cell], c)), int(divided(b[cell], c))) : empty;
    }
}

} // namespace morvex
