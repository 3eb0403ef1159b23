#pragma once
// The bitmap every stage of a page shares: luminance, masks, the layers'
// don't-care cells and the shapes JB2 codes.

#include <QtEndian>
#include <QtGlobal>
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

} // namespace morvex
