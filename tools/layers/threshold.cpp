#include "threshold.h"

#include <algorithm>
#include <array>

namespace morvex {

namespace {

// A block holds ink when its dark end lies this far below its paper: more than
// scanner noise and JPEG ringing, less than the faintest print worth keeping.
constexpr int kInkContrast = 48;

int percentile(const std::array<int, 256> &h, int total, int perMille)
{
    const int want = std::max(1, total * perMille / 1000);
    int seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += h[size_t(v)];
        if (seen >= want)
            return v;
    }
    return 255;
}

} // namespace

InkLevels inkLevels(const Plane &grey, int dpi)
{
    InkLevels out;
    const int b = std::max(8, dpi / 8); // about 3 mm: the height of a line of body text
    out.block = b;
    const int bw = std::max(1, (grey.width + b - 1) / b), bh = std::max(1, (grey.height + b - 1) / b);
    Plane paper(bw, bh), dark(bw, bh);
    std::vector<std::array<int, 256>> hist(static_cast<size_t>(bw));
    std::array<qint64, 256> whole{};
    for (int by = 0; by < bh; ++by) {
        for (auto &h : hist)
            h.fill(0);
        const int y1 = std::min(grey.height, (by + 1) * b);
        for (int y = by * b; y < y1; ++y) {
            const uint8_t *row = &grey.px[size_t(y) * size_t(grey.width)];
            for (int bx = 0, x0 = 0; bx < bw; ++bx, x0 += b) {
                int *h = hist[size_t(bx)].data();
                const int x1 = std::min(grey.width, x0 + b);
                for (int x = x0; x < x1; ++x)
                    ++h[row[x]];
            }
        }
        for (int bx = 0; bx < bw; ++bx) {
            const auto &h = hist[size_t(bx)];
            int total = 0;
            for (int v = 0; v < 256; ++v) {
                total += h[size_t(v)];
                whole[size_t(v)] += h[size_t(v)];
            }
            paper.at(bx, by) = uint8_t(percentile(h, total, 900));
            dark.at(bx, by) = uint8_t(percentile(h, total, 20));
        }
    }
    // The page's paper: the commonest level in the lighter half.
    qint64 best = -1;
    for (int v = 128; v < 256; ++v)
        if (whole[size_t(v)] > best) {
            best = whole[size_t(v)];
            out.paper = v;
        }
    if (best <= 0)
        out.paper = 255;

    auto hasInk = [&](int x, int y) { return paper.at(x, y) - dark.at(x, y) >= kInkContrast; };
    std::vector<int> inks;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            if (hasInk(x, y))
                inks.push_back(dark.at(x, y));
    if (!inks.empty()) {
        std::nth_element(inks.begin(), inks.begin() + qsizetype(inks.size() / 2), inks.end());
        out.ink = inks[inks.size() / 2];
    } else {
        out.ink = std::max(0, out.paper - 2 * kInkContrast);
    }

    // Per block: the darkest ink of the blocks around (a block that only grazes a
    // glyph sees its rim, not its core), and the paper as its neighbours see it.
    out.threshold = Plane(bw, bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            int ink = 256;
            std::array<int, 9> papers{};
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, bw - 1), ny = std::clamp(y + dy, 0, bh - 1);
                    papers[size_t(n++)] = paper.at(nx, ny);
                    if (hasInk(nx, ny))
                        ink = std::min(ink, int(dark.at(nx, ny)));
                }
            std::nth_element(papers.begin(), papers.begin() + 4, papers.end());
            const int p = papers[4];
            if (ink > 255)
                ink = std::min(out.ink, p - 2 * kInkContrast);
            // Never within scanner noise of the paper.
            out.threshold.at(x, y) = uint8_t(std::clamp(std::min((p + ink + 1) / 2, p - kInkContrast / 2), 1, 255));
        }
    out.typical = std::clamp(std::min((out.paper + out.ink + 1) / 2, out.paper - kInkContrast / 2), 1, 255);
    return out;
}

Plane locallyThresholded(const Plane &grey, const InkLevels &levels)
{
    Plane out(grey.width, grey.height);
    const Plane &t = levels.threshold;
    const int b = levels.block;
    if (t.width == 0 || b <= 0)
        return out;
    // Bilinear between block centres, in 1/256ths. Along a row the pixels between two
    // centres share their pair of blocks: per run, the threshold is one level plus a
    // step times the pixel's weight, a loop without lookups.
    struct Span {
        int x0, x1, block;
    };
    std::vector<Span> spans;
    std::vector<int> fx(static_cast<size_t>(grey.width));
    for (int x = 0; x < grey.width; ++x) {
        const int pos = std::max(0, (x * 256 + 128) / b - 128);
        const int xa = std::min(t.width - 1, pos >> 8);
        fx[size_t(x)] = xa + 1 < t.width ? pos & 255 : 0;
        if (spans.empty() || spans.back().block != xa)
            spans.push_back({x, x + 1, xa});
        else
            spans.back().x1 = x + 1;
    }
    std::vector<int> row(static_cast<size_t>(t.width));
    for (int y = 0; y < grey.height; ++y) {
        const int pos = std::max(0, (y * 256 + 128) / b - 128);
        const int y0 = std::min(t.height - 1, pos >> 8);
        const int y1 = std::min(t.height - 1, y0 + 1);
        const int fy = y1 > y0 ? pos & 255 : 0;
        for (int bx = 0; bx < t.width; ++bx)
            row[size_t(bx)] = t.at(bx, y0) * (256 - fy) + t.at(bx, y1) * fy;
        const uint8_t *g = &grey.px[size_t(y) * size_t(grey.width)];
        uint8_t *o = &out.px[size_t(y) * size_t(grey.width)];
        for (const Span &s : spans) {
            const int left = row[size_t(s.block)], right = row[size_t(std::min(t.width - 1, s.block + 1))];
            const int step = right - left; // in 1/65536ths, per 1/256th of weight
            const int base = left * 256;
            for (int x = s.x0; x < s.x1; ++x)
                o[x] = uint8_t((int(g[x]) << 16) < base + step * fx[size_t(x)]);
        }
    }
    return out;
}

} // namespace morvex
