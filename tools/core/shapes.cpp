#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace morvex {

namespace {

// Copies of one letter differ in at most this share of their ink.
constexpr int kUnlikePercent = 14;

struct Mark {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    int ink = 0;
    int cx = 0, cy = 0;         // centroid, rounded
    float fx = 0, fy = 0;       // what the rounding took off
    std::vector<uint8_t> bits;  // w*h, this mark's pixels only
    int cls = -1;
};

// 8-connected marks of the mask.
std::vector<Mark> marksOf(const Plane &mask)
{
    const int w = mask.width, h = mask.height;
    Plane left = mask; // ink not yet taken into a mark
    std::vector<Mark> marks;
    std::vector<int> stack, pixels;
    for (int start = 0; start < w * h; ++start) {
        if (!left.px[size_t(start)])
            continue;
        left.px[size_t(start)] = 0;
        stack.assign(1, start);
        pixels.clear();
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        long sx = 0, sy = 0;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            pixels.push_back(p);
            const int x = p % w, y = p / w;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            sx += x, sy += y;
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    const int q = ny * w + nx;
                    if (left.px[size_t(q)]) {
                        left.px[size_t(q)] = 0;
                        stack.push_back(q);
                    }
                }
        }
        Mark m;
        m.x0 = x0, m.y0 = y0, m.w = x1 - x0 + 1, m.h = y1 - y0 + 1;
        m.ink = int(pixels.size());
        m.cx = int((sx + m.ink / 2) / m.ink), m.cy = int((sy + m.ink / 2) / m.ink);
        m.fx = float(double(sx) / m.ink - m.cx), m.fy = float(double(sy) / m.ink - m.cy);
        marks.push_back(std::move(m));
        Mark &mk = marks.back();
        if (mk.w <= 4096 / std::max(1, mk.h)) { // bitmaps only for letter-sized marks
            mk.bits.assign(size_t(mk.w) * size_t(mk.h), 0);
            for (int p : pixels)
                mk.bits[size_t((p / w - y0) * mk.w + (p % w - x0))] = 1;
        }
    }
    return marks;
}

inline uint8_t bitAt(const Mark &m, int x, int y) // x, y relative to the centroid
{
    const int bx = x + m.cx - m.x0, by = y + m.cy - m.y0;
    return unsigned(bx) < unsigned(m.w) && unsigned(by) < unsigned(m.h) ? m.bits[size_t(by * m.w + bx)] : 0;
}

// Pixels where `b`, moved by (sx, sy), differs from `a`; stops past `limit`.
int differing(const Mark &a, const Mark &b, int sx, int sy, int limit, std::vector<uint8_t> *diff = nullptr)
{
    const int left = std::min(a.x0 - a.cx, b.x0 - b.cx + sx) - 1, top = std::min(a.y0 - a.cy, b.y0 - b.cy + sy) - 1;
    const int right = std::max(a.x0 + a.w - a.cx, b.x0 + b.w - b.cx + sx) + 1;
    const int bottom = std::max(a.y0 + a.h - a.cy, b.y0 + b.h - b.cy + sy) + 1;
    const int ww = right - left;
    if (diff)
        diff->assign(size_t(ww) * size_t(bottom - top), 0);
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (bitAt(a, x, y) != bitAt(b, x - sx, y - sy)) {
                if (diff)
                    (*diff)[size_t((y - top) * ww + x - left)] = 1;
                if (++count > limit)
                    return count;
            }
    if (!diff)
        return count;
    // A blob of differences: a pixel whose 3x3 neighbourhood differs in 6 places or more.
    const int hh = bottom - top;
    for (int y = 1; y + 1 < hh; ++y)
        for (int x = 1; x + 1 < ww; ++x) {
            const uint8_t *d = &(*diff)[size_t(y * ww + x)];
            if (*d && d[-ww - 1] + d[-ww] + d[-ww + 1] + d[-1] + d[0] + d[1] + d[ww - 1] + d[ww] + d[ww + 1] >= 6)
                return limit + 1;
        }
    return count;
}

// Whether `b` is a copy of the letter `a`: few differing pixels once the two lie
// their best over each other (a noisy copy's centroid can sit a pixel off), and
// those scattered along the edges (noise) rather than gathered in one place (a
// different letter: an e against a c, a comma against a full stop). A copy is
// moved to lie where `a` would.
bool alike(const Mark &a, Mark &b)
{
    const int limit = std::min(a.ink, b.ink) * kUnlikePercent / 100;
    // First where the exact centroids meet; far apart there: another letter.
    const int x0 = int(std::lround(a.fx - b.fx)), y0 = int(std::lround(a.fy - b.fy));
    int best = differing(a, b, x0, y0, 2 * limit), bx = x0, by = y0;
    if (best > 2 * limit)
        return false;
    // Not yet lying well over each other: the places around are worth a look.
    for (int k = 0; k < 9 && best * 3 > limit; ++k) {
        const int sx = x0 + k % 3 - 1, sy = y0 + k / 3 - 1;
        if (sx != x0 || sy != y0) {
            const int d = differing(a, b, sx, sy, std::min(limit, best - 1));
            if (d < best)
                best = d, bx = sx, by = sy;
        }
    }
    thread_local std::vector<uint8_t> diff;
    if (best > limit || differing(a, b, bx, by, limit, &diff) > limit)
        return false;
    b.cx -= bx;
    b.cy -= by;
    return true;
}

} // namespace

Plane unifiedShapes(const Plane &mask, int dpi, ShapeStats *stats)
{
    std::vector<Mark> marks = marksOf(mask);
    const int minInk = std::max(6, dpi * dpi / 6000); // smaller marks are specks and dots, cheap as they are
    const int maxSide = dpi / 2;
    // Classes keyed by size; a mark is compared with the first member of each class
    // whose size is within two pixels of its own (noise moves each edge by one).
    std::vector<std::vector<int>> classes;
    std::map<std::pair<int, int>, std::vector<int>> bySize;
    int looked = 0;
    for (int i = 0; i < int(marks.size()); ++i) {
        Mark &m = marks[size_t(i)];
        if (m.ink < minInk || m.bits.empty() || m.w > maxSide || m.h > maxSide)
            continue;
        ++looked;
        for (int dw = -2; dw <= 2 && m.cls < 0; ++dw)
            for (int dh = -2; dh <= 2 && m.cls < 0; ++dh) {
                auto it = bySize.find({m.w + dw, m.h + dh});
                if (it == bySize.end())
                    continue;
                for (int c : it->second) {
                    const Mark &first = marks[size_t(classes[size_t(c)].front())];
                    if (std::abs(first.ink - m.ink) * 100 <= std::min(first.ink, m.ink) * kUnlikePercent && alike(first, m)) {
                        m.cls = c;
                        classes[size_t(c)].push_back(i);
                        break;
                    }
                }
            }
        if (m.cls < 0) {
            m.cls = int(classes.size());
            classes.push_back({i});
            bySize[{m.w, m.h}].push_back(m.cls);
        }
    }

    Plane out = mask;
    ShapeStats st;
    st.shapes = looked;
    for (const auto &members : classes) {
        if (members.size() < 3)
            continue;
        ++st.classes;
        int left = 0, top = 0, right = 0, bottom = 0;
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            left = std::min(left, m.x0 - m.cx), top = std::min(top, m.y0 - m.cy);
            right = std::max(right, m.x0 + m.w - m.cx), bottom = std::max(bottom, m.y0 + m.h - m.cy);
        }
        const int ww = right - left, hh = bottom - top;
        std::vector<int> votes(size_t(ww) * size_t(hh), 0);
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            for (int y = 0; y < m.h; ++y)
                for (int x = 0; x < m.w; ++x)
                    votes[size_t((y + m.y0 - m.cy - top) * ww + (x + m.x0 - m.cx - left))] += m.bits[size_t(y * m.w + x)];
        }
        const int n = int(members.size());
        std::vector<uint8_t> shape(votes.size());
        for (size_t k = 0; k < votes.size(); ++k)
            shape[k] = uint8_t(2 * votes[k] >= n);
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            for (int y = 0; y < m.h; ++y)
                for (int x = 0; x < m.w; ++x)
                    if (m.bits[size_t(y * m.w + x)])
                        out.at(m.x0 + x, m.y0 + y) = 0;
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < ww; ++x) {
                    const int px = m.cx + left + x, py = m.cy + top + y;
                    if (shape[size_t(y * ww + x)] && px >= 0 && py >= 0 && px < mask.width && py < mask.height)
                        out.at(px, py) = 1;
                }
            ++st.replaced;
        }
    }
    if (stats)
        *stats = st;
    return out;
}

} // namespace morvex
