#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <numeric>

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
std::vector<Mark> marksOf(const Plane &mask, bool allBits = false)
{
    const int w = mask.width;
    std::vector<Mark> marks;
    forEachMark(mask, [&](const std::vector<int> &pixels, QRect box) {
        long sx = 0, sy = 0;
        for (int p : pixels)
            sx += p % w, sy += p / w;
        Mark m;
        m.x0 = box.left(), m.y0 = box.top(), m.w = box.width(), m.h = box.height();
        m.ink = int(pixels.size());
        m.cx = int((sx + m.ink / 2) / m.ink), m.cy = int((sy + m.ink / 2) / m.ink);
        m.fx = float(double(sx) / m.ink - m.cx), m.fy = float(double(sy) / m.ink - m.cy);
        marks.push_back(std::move(m));
        Mark &mk = marks.back();
        if (allBits || mk.w <= 4096 / std::max(1, mk.h)) { // bitmaps only for letter-sized marks
            mk.bits.assign(size_t(mk.w) * size_t(mk.h), 0);
            for (int p : pixels)
                mk.bits[size_t((p / w - mk.y0) * mk.w + (p % w - mk.x0))] = 1;
        }
    });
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

// Size differences of up to two pixels each way, smallest first.
constexpr std::pair<int, int> kNearest[25] = {
    {0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2},
    {-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {1, -2}, {-1, 2}, {1, 2}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};

// Marks grouped into classes of copies of one letter; marks too small or too large
// to be letters stay out of every class. `nearestFirst`: classes of the mark's own
// size are tried before those a pixel or two off, where most matches are found.
std::vector<std::vector<int>> classesOf(std::vector<Mark> &marks, int dpi, int *looked, bool nearestFirst = false)
{
    // Smaller marks are specks and dots, cheap as they are. In 64 bits: a resolution
    // tag can say anything, and 47,000 dpi squared is past an int.
    const int minInk = int(std::clamp<long long>(static_cast<long long>(dpi) * dpi / 6000, 6, std::numeric_limits<int>::max()));
    const int maxSide = dpi / 2;
    // Classes keyed by size; a mark is compared with the first member of each class
    // whose size is within two pixels of its own (noise moves each edge by one).
    std::vector<std::vector<int>> classes;
    std::map<std::pair<int, int>, std::vector<int>> bySize;
    for (int i = 0; i < int(marks.size()); ++i) {
        Mark &m = marks[size_t(i)];
        if (m.ink < minInk || m.bits.empty() || m.w > maxSide || m.h > maxSide)
            continue;
        ++*looked;
        for (int k = 0; k < 25 && m.cls < 0; ++k) {
            const int dw = nearestFirst ? kNearest[k].first : k / 5 - 2, dh = nearestFirst ? kNearest[k].second : k % 5 - 2;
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
    return classes;
}

// `full` cut to its ink; `*dx`, `*dy` where the cut begins. Without ink: an empty shape.
Plane croppedShape(const Plane &full, int *dx, int *dy)
{
    const InkBox box = inkBox(full);
    const int x0 = box.left, y0 = box.top;
    *dx = x0, *dy = y0;
    if (box.width == 0)
        return {};
    if (box.width == full.width && box.height == full.height)
        return full;
    Plane out(box.width, box.height);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(&full.px[size_t(y + y0) * size_t(full.width) + size_t(x0)], out.width, &out.px[size_t(y) * size_t(out.width)]);
    return out;
}

// The pixel-wise majority of a class's members, each weighed by `weight` (1 when
// none), laid over each other at their centroids; `*left`, `*top` place the
// shape's corner from a member's centroid.
Plane votedShape(const std::vector<Mark> &marks, const std::vector<int> &members, const std::vector<int> &weight,
                       int *left, int *top)
{
    int l = 0, t = 0, r = 0, b = 0, n = 0;
    for (int i : members) {
        const Mark &m = marks[size_t(i)];
        l = std::min(l, m.x0 - m.cx), t = std::min(t, m.y0 - m.cy);
        r = std::max(r, m.x0 + m.w - m.cx), b = std::max(b, m.y0 + m.h - m.cy);
        n += weight.empty() ? 1 : weight[size_t(i)];
    }
    const int ww = r - l, hh = b - t;
    std::vector<int> votes(size_t(ww) * size_t(hh), 0);
    for (int i : members) {
        const Mark &m = marks[size_t(i)];
        const int k = weight.empty() ? 1 : weight[size_t(i)];
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                votes[size_t((y + m.y0 - m.cy - t) * ww + (x + m.x0 - m.cx - l))] += k * m.bits[size_t(y * m.w + x)];
    }
    Plane full(ww, hh);
    for (size_t k = 0; k < votes.size(); ++k)
        full.px[k] = uint8_t(2 * votes[k] >= n);
    int dx = 0, dy = 0;
    Plane shape = croppedShape(full, &dx, &dy);
    *left = l + dx;
    *top = t + dy;
    return shape;
}

} // namespace

Plane unifiedShapes(const Plane &mask, int dpi, ShapeStats *stats)
{
    std::vector<Mark> marks = marksOf(mask);
    ShapeStats st;
    const std::vector<std::vector<int>> classes = classesOf(marks, dpi, &st.shapes);

    Plane out = mask;
    for (const auto &members : classes) {
        if (members.size() < 3)
            continue;
        ++st.classes;
        int left = 0, top = 0;
        const Plane shape = votedShape(marks, members, {}, &left, &top);
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            for (int y = 0; y < m.h; ++y)
                for (int x = 0; x < m.w; ++x)
                    if (m.bits[size_t(y * m.w + x)])
                        out.at(m.x0 + x, m.y0 + y) = 0;
            for (int y = 0; y < shape.height; ++y)
                for (int x = 0; x < shape.width; ++x) {
                    const int px = m.cx + left + x, py = m.cy + top + y;
                    if (shape.at(x, y) && px >= 0 && py >= 0 && px < mask.width && py < mask.height)
                        out.at(px, py) = 1;
                }
            ++st.replaced;
        }
    }
    if (stats)
        *stats = st;
    return out;
}

namespace {

Plane bitmapOf(const Mark &m)
{
    Plane s;
    s.width = m.w, s.height = m.h, s.px = m.bits;
    return s;
}

Mark markOf(const Plane &s)
{
    Mark m;
    m.w = s.width, m.h = s.height, m.bits = s.px;
    long sx = 0, sy = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y))
                ++m.ink, sx += x, sy += y;
    const int ink = std::max(1, m.ink);
    m.cx = int((sx + ink / 2) / ink), m.cy = int((sy + ink / 2) / ink);
    m.fx = float(double(sx) / ink - m.cx), m.fy = float(double(sy) / ink - m.cy);
    return m;
}

// Blits in the order a reader takes them: lines top down, each left to right. JB2
// codes a blit from the one before it, and a blit along the same line costs least.
void sortInReadingOrder(std::vector<ShapeBlit> &blits, const std::vector<Plane> &shapes, int pageWidth)
{
    std::stable_sort(blits.begin(), blits.end(), [](const ShapeBlit &a, const ShapeBlit &b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    auto height = [&](size_t k) { return shapes[size_t(blits[k].shape)].height; };
    const int maxTopChange = std::max(32, pageWidth / 40);
    std::vector<int> bottoms;
    for (size_t first = 0; first < blits.size();) {
        const int lineTop = blits[first].top;
        int lineBottom = lineTop + height(first);
        size_t end = first;
        bottoms.clear();
        for (; end < blits.size(); ++end) {
            const int top = blits[end].top;
            if (top > lineBottom || top > lineTop + maxTopChange)
                break;
            const int bottom = top + height(end);
            bottoms.push_back(bottom);
            lineBottom = std::max(lineBottom, bottom);
        }
        if (end > first + 1) {
            // The line reaches down to its median bottom.
            std::nth_element(bottoms.begin(), bottoms.begin() + long(bottoms.size() - 1) / 2, bottoms.end());
            const int median = bottoms[(bottoms.size() - 1) / 2];
            for (end = first; end < blits.size() && blits[end].top < median; ++end) {
            }
            end = std::max(end, first + 1);
            std::stable_sort(blits.begin() + long(first), blits.begin() + long(end), [](const ShapeBlit &a, const ShapeBlit &b) {
                return a.left != b.left ? a.left < b.left : a.top < b.top;
            });
        }
        first = end;
    }
}

} // namespace

ShapedPage shapedPage(const Plane &mask, int dpi, ShapeStats *stats)
{
    std::vector<Mark> marks = marksOf(mask, true);
    ShapeStats st;
    const std::vector<std::vector<int>> classes = classesOf(marks, dpi, &st.shapes);
    ShapedPage page;
    page.width = mask.width;
    page.height = mask.height;
    // Marks the vote leaves alone are shapes of their own, alike ones only when they are the same.
    std::map<std::tuple<int, int, std::vector<uint8_t>>, int> same;
    auto add = [&](Plane shape, int left, int top) {
        if (shape.px.empty())
            return;
        auto key = std::make_tuple(shape.width, shape.height, shape.px);
        auto [it, fresh] = same.try_emplace(std::move(key), int(page.shapes.size()));
        if (fresh)
            page.shapes.push_back(std::move(shape));
        page.blits.push_back({it->second, left, top});
    };
    std::vector<bool> voted(marks.size());
    for (const auto &members : classes) {
        if (members.size() < 3)
            continue;
        ++st.classes;
        int left = 0, top = 0;
        Plane shape = votedShape(marks, members, {}, &left, &top);
        const int index = int(page.shapes.size());
        if (!shape.px.empty())
            page.shapes.push_back(std::move(shape));
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            voted[size_t(i)] = true;
            if (index < int(page.shapes.size()))
                page.blits.push_back({index, m.cx + left, m.cy + top});
            ++st.replaced;
        }
    }
    for (size_t i = 0; i < marks.size(); ++i)
        if (!voted[i])
            add(bitmapOf(marks[i]), marks[i].x0, marks[i].y0);
    sortInReadingOrder(page.blits, page.shapes, page.width);
    if (stats)
        *stats = st;
    return page;
}

SharedShapes sharedShapes(const std::vector<ShapedPage> &pages, int dpi)
{
    // Every page's shapes as marks in frames of their own, weighed by their copies.
    std::vector<Mark> marks;
    std::vector<int> weight;
    std::vector<std::pair<int, int>> origin; // page, shape
    for (int p = 0; p < int(pages.size()); ++p) {
        const ShapedPage &page = pages[size_t(p)];
        std::vector<int> copies(page.shapes.size());
        for (const ShapeBlit &b : page.blits)
            ++copies[size_t(b.shape)];
        for (int k = 0; k < int(page.shapes.size()); ++k) {
            marks.push_back(markOf(page.shapes[size_t(k)]));
            weight.push_back(copies[size_t(k)]);
            origin.push_back({p, k});
        }
    }
    // The commonest shapes first: they stand for their classes, and are met first.
    // `at` finds a page shape's place in that order.
    std::vector<size_t> at(marks.size());
    {
        std::vector<size_t> order(marks.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] > weight[b]; });
        std::vector<Mark> m2;
        std::vector<int> w2;
        std::vector<std::pair<int, int>> o2;
        for (size_t k : order) {
            at[k] = m2.size();
            m2.push_back(std::move(marks[k]));
            w2.push_back(weight[k]);
            o2.push_back(origin[k]);
        }
        marks.swap(m2), weight.swap(w2), origin.swap(o2);
    }
    int looked = 0;
    std::vector<std::vector<int>> classes = classesOf(marks, dpi, &looked, true);
    // Specks, dots and large marks are shared only where they are the same.
    std::map<std::tuple<int, int, std::vector<uint8_t>>, int> same;
    for (int i = 0; i < int(marks.size()); ++i) {
        Mark &m = marks[size_t(i)];
        if (m.cls >= 0)
            continue;
        auto [it, fresh] = same.try_emplace(std::make_tuple(m.w, m.h, m.bits), int(classes.size()));
        if (fresh)
            classes.push_back({});
        m.cls = it->second;
        classes[size_t(it->second)].push_back(i);
    }

    SharedShapes out;
    // Where each page shape goes: a dictionary shape and the move from its frame.
    struct Move {
        int shape = -1, dx = 0, dy = 0;
    };
    std::vector<Move> moves(marks.size());
    for (const auto &members : classes) {
        int firstPage = origin[size_t(members.front())].first, total = 0;
        bool shared = false;
        for (int i : members) {
            shared = shared || origin[size_t(i)].first != firstPage;
            total += weight[size_t(i)];
        }
        if (!shared)
            continue;
        // Two copies have no majority: the first stands for both.
        int left = 0, top = 0;
        Plane shape = total >= 3 ? votedShape(marks, members, weight, &left, &top)
                                       : votedShape(marks, {members.front()}, {}, &left, &top);
        if (shape.px.empty())
            continue;
        const int index = int(out.dictionary.size());
        out.dictionary.push_back(std::move(shape));
        for (int i : members) {
            const Mark &m = marks[size_t(i)];
            moves[size_t(i)] = {index, m.cx + left, m.cy + top};
        }
    }

    const int inherited = int(out.dictionary.size());
    for (int p = 0, i = 0; p < int(pages.size()); ++p) {
        const ShapedPage &page = pages[size_t(p)];
        ShapedPage coded;
        coded.width = page.width;
        coded.height = page.height;
        std::vector<int> index(page.shapes.size());
        for (int k = 0; k < int(page.shapes.size()); ++k, ++i) {
            if (moves[at[size_t(i)]].shape >= 0) {
                index[size_t(k)] = -1 - k; // refers to `moves`
                continue;
            }
            index[size_t(k)] = inherited + int(coded.shapes.size());
            coded.shapes.push_back(page.shapes[size_t(k)]);
        }
        const int base = i - int(page.shapes.size());
        for (const ShapeBlit &b : page.blits) {
            const int to = index[size_t(b.shape)];
            if (to >= 0) {
                coded.blits.push_back({to, b.left, b.top});
            } else {
                const Move &mv = moves[at[size_t(base + b.shape)]];
                coded.blits.push_back({mv.shape, b.left + mv.dx, b.top + mv.dy});
            }
        }
        out.pages.push_back(std::move(coded));
    }
    return out;
}

Plane renderedShapes(const ShapedPage &page, const std::vector<Plane> &dictionary)
{
    Plane out(page.width, page.height);
    const int inherited = int(dictionary.size());
    for (const ShapeBlit &b : page.blits) {
        const Plane &s = b.shape < inherited ? dictionary[size_t(b.shape)] : page.shapes[size_t(b.shape - inherited)];
        for (int y = std::max(0, -b.top); y < s.height && b.top + y < page.height; ++y)
            for (int x = std::max(0, -b.left); x < s.width && b.left + x < page.width; ++x)
                if (s.at(x, y))
                    out.at(b.left + x, b.top + y) = 1;
    }
    return out;
}

} // namespace morvex
