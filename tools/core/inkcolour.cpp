/*
 * Builds the foreground colour layer at 1/factor of the page, one row of cells at a time with
 * per-column accumulators. For each cell row, a first pass over its page rows finds the darkest
 * grey under the mask in each cell. A second pass averages the colour (or grey, on a grey page) of
 * the mask pixels within kCoreSpread of that darkest value. Cells that got no such pixel are black
 * in the image and marked in dontCare.
 */
#include "inkcolour.h"

#include <algorithm>

namespace morvex {

namespace {
// How far above the darkest pixel of a cell the core of a stroke reaches: scanner
// noise and JPEG ringing, not yet the rim.
constexpr int kCoreSpread = 14;
} // namespace

Layer inkLayer(const QImage &page, const Plane &grey, const Plane &mask, int factor, bool greyPage)
{
    // A grey page is read from `grey` alone; a colour page is read as RGB32 so its scan lines
    // index as QRgb. mask and page are indexed with grey's width and height, so they must be at
    // least that size.
    const QImage src = greyPage ? QImage() : page.format() == QImage::Format_RGB32 ? page : page.convertToFormat(QImage::Format_RGB32);
    // Rounded up: a width of 1001 at factor 4 gives 251 cells, the last one column wide.
    const int w = (grey.width + factor - 1) / factor, h = (grey.height + factor - 1) / factor;
    Layer layer;
    layer.image = QImage(w, h, greyPage ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    layer.dontCare = Plane(w, h);
    const size_t cols = static_cast<size_t>(w);
    std::vector<int> darkest(cols);
    std::vector<quint32> r(cols), g(cols), b(cols), n(cols);
    for (int by = 0; by < h; ++by) {
        const int y0 = by * factor, y1 = std::min(grey.height, y0 + factor);
        // 256 is above any grey value, so the first mask pixel always lowers it; a cell without
        // mask keeps 256 and contributes nothing below, where only mask pixels pass.
        std::fill(darkest.begin(), darkest.end(), 256);
        for (int y = y0; y < y1; ++y) {
            const uint8_t *m = &mask.px[size_t(y) * size_t(mask.width)];
            const uint8_t *l = &grey.px[size_t(y) * size_t(grey.width)];
            for (int x = 0; x < grey.width; ++x)
                if (m[x] && l[x] < darkest[size_t(x / factor)])
                    darkest[size_t(x / factor)] = l[x];
        }
        std::fill(r.begin(), r.end(), 0);
        std::fill(g.begin(), g.end(), 0);
        std::fill(b.begin(), b.end(), 0);
        std::fill(n.begin(), n.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const uint8_t *m = &mask.px[size_t(y) * size_t(mask.width)];
            const uint8_t *l = &grey.px[size_t(y) * size_t(grey.width)];
            const QRgb *px = greyPage ? nullptr : reinterpret_cast<const QRgb *>(src.constScanLine(y));
            for (int x = 0; x < grey.width; ++x) {
                const size_t c = size_t(x / factor);
                // With a darkest value of 40, mask pixels up to grey 54 are averaged.
                if (!m[x] || l[x] > darkest[c] + kCoreSpread)
                    continue;
                if (px) {
                    r[c] += quint32(qRed(px[x]));
                    g[c] += quint32(qGreen(px[x]));
                    b[c] += quint32(qBlue(px[x]));
                } else {
                    // On a grey page only `r` accumulates, and it holds grey; `g` and `b` stay
                    // zero.
                    r[c] += l[x];
                }
                ++n[c];
            }
        }
        uchar *out = layer.image.scanLine(by);
        for (int bx = 0; bx < w; ++bx) {
            const quint32 c = n[size_t(bx)];
            if (!c)
                layer.dontCare.at(bx, by) = 1;
            if (greyPage)
                out[bx] = c ? uchar(r[size_t(bx)] / c) : 0;
            else
                reinterpret_cast<QRgb *>(out)[bx] = c ? qRgb(int(r[size_t(bx)] / c), int(g[size_t(bx)] / c), int(b[size_t(bx)] / c))
                                                      : qRgb(0, 0, 0);
        }
    }
    return layer;
}

} // namespace morvex
