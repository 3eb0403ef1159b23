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
    // before it changes. Black is 1 here whatever its byte, and all the arithmetic is
    // on bytes: loops the compiler vectorises.
    std::vector<uint8_t> above(static_cast<size_t>(w)), here(static_cast<size_t>(w)), column(static_cast<size_t>(w));
    auto load = [w](std::vector<uint8_t> &to, const uint8_t *from) {
        for (int x = 0; x < w; ++x)
            to[size_t(x)] = from[x] != 0;
    };
    load(above, mask.px.data());
    load(here, mask.px.data() + w);
    for (int y = 1; y + 1 < h; ++y) {
        uint8_t *o = &mask.px[size_t(y) * size_t(w)];
        const uint8_t *down = o + w;
        const uint8_t *up = above.data(), *mid = here.data();
        // Column sums of the three rows; a pixel's eight neighbours are three columns
        // less itself.
        uint8_t *c = column.data();
        for (int x = 0; x < w; ++x)
            c[x] = uint8_t(up[x] + mid[x] + (down[x] != 0));
        for (int x = 1; x + 1 < w; ++x) {
            const uint8_t m = mid[x], n = uint8_t(c[x - 1] + c[x] + c[x + 1] - m);
            o[x] = uint8_t((m & uint8_t(n > 1)) | ((m ^ 1) & uint8_t(n >= 7)));
        }
        std::swap(above, here);
        load(here, down);
    }
}

Plane smoothedEdges(const Plane &mask)
{
    Plane out = mask;
    smoothEdges(out);
    return out;
}

} // namespace morvex
