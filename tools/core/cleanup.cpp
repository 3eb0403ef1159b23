#include "cleanup.h"

#include <algorithm>
#include <vector>

namespace morvex {

void smoothEdges(Plane &mask)
{
    const int w = mask.width, h = mask.height;
    if (w < 3 || h < 3)
        return;
    // Each row is judged on the rows as they were: the one above is kept aside
    // before it changes.
    std::vector<uint8_t> above(mask.px.begin(), mask.px.begin() + w), here(mask.px.begin() + w, mask.px.begin() + 2 * w);
    std::vector<uint16_t> column(static_cast<size_t>(w));
    for (int y = 1; y + 1 < h; ++y) {
        uint8_t *o = &mask.px[size_t(y) * size_t(w)];
        const uint8_t *down = o + w;
        const uint8_t *up = above.data(), *mid = here.data();
        // Column sums of the three rows; a pixel's eight neighbours are three columns
        // less itself.
        uint16_t *c = column.data();
        for (int x = 0; x < w; ++x)
            c[x] = uint16_t(up[x] + mid[x] + down[x]);
        for (int x = 1; x + 1 < w; ++x) {
            const int n = c[x - 1] + c[x] + c[x + 1] - mid[x];
            o[x] = mid[x] ? (n <= 1 ? 0 : mid[x]) : uint8_t(n >= 7);
        }
        std::swap(above, here);
        std::copy_n(down, w, here.begin());
    }
}

Plane smoothedEdges(const Plane &mask)
{
    Plane out = mask;
    smoothEdges(out);
    return out;
}

} // namespace morvex
