#include "cleanup.h"

namespace morvex {

Plane smoothedEdges(const Plane &mask)
{
    Plane out = mask;
    const int w = mask.width, h = mask.height;
    for (int y = 1; y + 1 < h; ++y) {
        const uint8_t *up = &mask.px[size_t(y - 1) * size_t(w)];
        const uint8_t *mid = up + w;
        const uint8_t *down = mid + w;
        uint8_t *o = &out.px[size_t(y) * size_t(w)];
        for (int x = 1; x + 1 < w; ++x) {
            const int n = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
            if (mid[x] && n <= 1)
                o[x] = 0;
            else if (!mid[x] && n >= 7)
                o[x] = 1;
        }
    }
    return out;
}

} // namespace morvex
