/*
 * Counts a plane's non-zero pixels, eight at a time, by summing folded bytes.
 */
#include "plane.h"

#include <algorithm>

namespace morvex {

qsizetype Plane::count() const
{
    const uint8_t *p = px.data();
    const size_t n = px.size(), words = n / 8;
    qsizetype total = 0;
    for (size_t i = 0; i < words;) {
        // Up to 255 words summed bytewise before a byte can overflow.
        quint64 sum = 0;
        for (const size_t end = std::min(words, i + 255); i < end; ++i)
            sum += nonZeroBytes(p + i * 8);
        // Each byte holds at most 255, so adjacent pairs added into 16-bit lanes reach at most
        // 510.
        sum = (sum & 0x00ff00ff00ff00ffull) + ((sum >> 8) & 0x00ff00ff00ff00ffull);
        // The multiplication adds the four lanes into the top one, at most 2040, with no carry
        // out.
        total += qsizetype((sum * 0x0001000100010001ull) >> 48);
    }
    for (size_t i = words * 8; i < n; ++i)
        total += p[i] != 0;
    return total;
}

} // namespace morvex
