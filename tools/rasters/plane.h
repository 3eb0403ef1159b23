#pragma once
// The bitmap every stage of a page shares: luminance, masks, the layers'
// don't-care cells and the shapes JB2 codes.

#include <QRect>
#include <QtEndian>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace morvex {

// One byte per pixel: a luminance, or for a mask 1 = black (ink).
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;

    Plane() = default;
    Plane(int w, int h, uint8_t fill = 0) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t &at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
    qsizetype count() const; // pixels that are not zero
};

// Eight pixels as eight bytes of 0 or 1, the first lowest: each byte folded onto
// its lowest bit.
inline quint64 nonZeroBytes(const uint8_t *p)
{
    quint64 v = qFromLittleEndian<quint64>(p);
    v |= v >> 4;
    v |= v >> 2;
    v |= v >> 1;
    return v & 0x0101010101010101ull;
}

// Each 8-connected group of set pixels of `left`, taken row by row from its first
// pixel: `visit(pixels, box)`, the pixels as y * width + x.
template <typename Visit>
void forEachMark(Plane left, Visit &&visit)
{
    const int w = left.width, h = left.height;
    std::vector<int> stack, pixels;
    for (int start = 0; start < w * h; ++start) {
        if (!left.px[size_t(start)])
            continue;
        left.px[size_t(start)] = 0;
        stack.assign(1, start);
        pixels.clear();
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            const int x = p % w, y = p / w;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    const int q = ny * w + nx;
                    if (left.px[size_t(q)]) {
                        left.px[size_t(q)] = 0;
                        stack.push_back(q);
                    }
                }
        }
        visit(pixels, QRect(QPoint(x0, y0), QPoint(x1, y1)));
    }
}

} // namespace morvex
