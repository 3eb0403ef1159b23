// JB2 streams written by libminidjvu. Which shapes exist, which copies share one
// and where each goes is decided by our own matching (shapes.cpp); the library only
// codes what it is handed, in the order it is handed.

#include "jb2.h"

#include <QtEndian>

#include <minidjvu/minidjvu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace morvex {

InkBox inkBox(const Plane &s)
{
    int left = s.width, right = -1, top = s.height, bottom = -1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

namespace {

struct ImageDeleter {
    void operator()(MinidjvuImage *image) const { mdjvu_image_destroy(image); }
};
using Image = std::unique_ptr<MinidjvuImage, ImageDeleter>;

// A shape as the library holds it: its ink alone, and where that ink sits in the
// shape, so that blits keep placing the shape's own corner. An inkless shape has
// no bitmap: JB2 has no empty one, and there is nothing to draw.
struct Coded {
    mdjvu_bitmap_t bitmap = nullptr;
    InkBox box;
};

// Adds the part of `s` inside `clip` (in the shape's own coordinates) to `image`,
// which owns it from then on.
Coded addShape(mdjvu_image_t image, const Plane &s, InkBox clip)
{
    const InkBox ink = inkBox(s);
    const int left = std::max(ink.left, clip.left), top = std::max(ink.top, clip.top);
    const int right = std::min(ink.left + ink.width, clip.left + clip.width);
    const int bottom = std::min(ink.top + ink.height, clip.top + clip.height);
    if (ink.width == 0 || right <= left || bottom <= top)
        return {};
    // The crop may have cut the ink's own margins free: trim again.
    Plane part(right - left, bottom - top);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            part.at(x, y) = s.at(left + x, top + y);
    const InkBox kept = inkBox(part);
    if (kept.width == 0)
        return {};
    Coded c{mdjvu_image_new_bitmap(image, kept.width, kept.height), {left + kept.left, top + kept.top, kept.width, kept.height}};
    std::vector<unsigned char> row(size_t(kept.width));
    for (int y = 0; y < kept.height; ++y) {
        for (int x = 0; x < kept.width; ++x)
            row[size_t(x)] = part.at(kept.left + x, kept.top + y);
        mdjvu_bitmap_pack_row(c.bitmap, row.data(), y);
    }
    return c;
}

Coded addShape(mdjvu_image_t image, const Plane &s)
{
    return addShape(image, s, {0, 0, s.width, s.height});
}

// The dictionary as the library codes it and pages refer to it: each inked shape
// in the order given, its place marked so that a page's copies name that entry.
Image dictionaryImage(const std::vector<Plane> &shapes, std::vector<Coded> *coded)
{
    // Its width and height are never drawn; the library wants a size.
    Image dict(mdjvu_image_create(1, 1));
    mdjvu_image_enable_dictionary_indices(dict.get());
    int entries = 0;
    for (const Plane &s : shapes) {
        const Coded c = addShape(dict.get(), s);
        if (c.bitmap)
            mdjvu_image_set_dictionary_index(dict.get(), c.bitmap, entries++);
        if (coded)
            coded->push_back(c);
    }
    return dict;
}

// The library writes to a C stream (its file type is stdio's FILE); a memory
// stream brings the bytes back.
template<typename Save>
QByteArray saved(Save save)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    if (!f)
        return {};
    mdjvu_error_t error = nullptr;
    const bool ok = save(reinterpret_cast<mdjvu_file_t>(f), &error) && !std::ferror(f);
    std::fclose(f);
    QByteArray out = ok ? QByteArray(data, qsizetype(size)) : QByteArray();
    std::free(data);
    return out;
}

// The chunk `id` of a single-form DjVu file; empty when there is none.
QByteArray chunk(const QByteArray &file, const char *id)
{
    // "FORM" (after "AT&T" in a file of its own), its length and kind, then the
    // chunks, each on an even offset.
    for (qsizetype at = file.startsWith("AT&T") ? 16 : 12; at + 8 <= file.size();) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at + 4);
        if (length > quint32(file.size() - at - 8))
            return {};
        if (file.mid(at, 4) == id)
            return file.mid(at + 8, qsizetype(length));
        at += 8 + qsizetype(length) + qsizetype(length % 2);
    }
    return {};
}

} // namespace

QByteArray jb2Dictionary(const std::vector<Plane> &shapes)
{
    const Image dict = dictionaryImage(shapes, nullptr);
    return chunk(saved([&](mdjvu_file_t f, mdjvu_error_t *e) { return mdjvu_file_save_djvu_dictionary(dict.get(), f, 0, e, 0); }),
                 "Djbz");
}

QByteArray jb2Page(int width, int height, const std::vector<Plane> &dictionary,
                   const std::vector<Plane> &own, const std::vector<ShapeBlit> &blits)
{
    std::vector<Coded> coded;
    coded.reserve(dictionary.size() + own.size());
    const Image dict = dictionaryImage(dictionary, &coded);
    Image page(mdjvu_image_create(width, height));
    if (!dictionary.empty())
        mdjvu_image_set_dictionary(page.get(), dict.get());
    // The page's own shapes go in at their first use: with a dictionary, the
    // library's stream does not decode when the page holds a shape no blit uses.
    for (const Plane &s : own)
        coded.push_back({nullptr, inkBox(s)});
    for (const ShapeBlit &b : blits) {
        const size_t i = size_t(b.shape);
        const Plane &shape = i < dictionary.size() ? dictionary[i] : own.at(i - dictionary.size());
        Coded &c = coded.at(i);
        if (c.box.width == 0)
            continue;
        // The library drops a blit that reaches past the page's left or bottom edge:
        // what lies on the page becomes a shape of this page's own.
        const int left = b.left + c.box.left, top = b.top + c.box.top;
        if (left < 0 || top < 0 || left + c.box.width > width || top + c.box.height > height) {
            if (const Coded part = addShape(page.get(), shape, {-b.left, -b.top, width, height}); part.bitmap)
                mdjvu_image_add_blit(page.get(), b.left + part.box.left, b.top + part.box.top, part.bitmap);
            continue;
        }
        if (!c.bitmap)
            c = addShape(page.get(), shape);
        mdjvu_image_add_blit(page.get(), left, top, c.bitmap);
    }
    // The page saver, not the bare JB2 one: only it refers to a shared dictionary
    // correctly (the bare stream of a long page came out undecodable).
    const char *const inclusion = dictionary.empty() ? nullptr : "dictionary";
    return chunk(saved([&](mdjvu_file_t f, mdjvu_error_t *e) { return mdjvu_file_save_djvu_page(page.get(), f, inclusion, 0, e, 0); }),
                 "Sjbz");
}

} // namespace morvex
