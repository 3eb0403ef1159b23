#include "tiffread.h"

#include <QFile>

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace morvex {

namespace {
struct Closer {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// libtiff's own messages would reach the user's log; a page it cannot read goes
// to QImageReader, which says why.
void quietLibtiff()
{
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}

// What libtiff said about one file, kept with its handle: the pages are read on
// several threads at once. Its first error counts; a warning counts only once the
// pixels are being decoded (before that it is about tags a reader may skip), for a
// damaged Group 4 or LZW strip is only warned about and decodes to a blank rest.
struct Messages {
    QString first;
    bool decoding = false;
    void add(const char *fmt, va_list ap)
    {
        if (!first.isEmpty())
            return;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        first = QString::fromLocal8Bit(text).trimmed();
    }
};

int onError(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    static_cast<Messages *>(user)->add(fmt, ap);
    return 1;
}

int onWarning(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    auto *m = static_cast<Messages *>(user);
    if (m->decoding)
        m->add(fmt, ap);
    return 1;
}

std::unique_ptr<TIFF, Closer> openTiff(const QString &path, Messages *messages)
{
    quietLibtiff();
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, messages);
    return std::unique_ptr<TIFF, Closer>(TIFFOpenExt(QFile::encodeName(path).constData(), "r", options.get()));
}

// Deflate strips without a predictor, the way scanners and our own writer store
// pages: each strip inflated at once by libdeflate (two to three times the speed of
// zlib, which libtiff inflates with) from the mapped file into the image's memory. An RGB page is inflated into the last three quarters of its own 32-bit
// buffer and spread forwards, each pixel read before anything is written over it.
// False when the page is not laid out so, or does not inflate to its size: libtiff
// then reads it.
template<typename Place>
bool readDeflateStrips(TIFF *t, const QString &path, QImage &image, size_t rowBytes, Place place)
{
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE)
        return false;
    // Only a codec that takes a predictor knows its tag; asking another is an error.
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    if (predictor != PREDICTOR_NONE || fillOrder != FILLORDER_MSB2LSB)
        return false;
    const uint32_t height = uint32_t(image.height());
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint32_t strips = TIFFNumberOfStrips(t);
    const uint64_t *offsets = nullptr, *sizes = nullptr;
    if (strips != (height + rowsPerStrip - 1) / rowsPerStrip || !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets)
        || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes) || !offsets || !sizes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const bool rgb = image.format() == QImage::Format_RGB32;
    const size_t pixels = size_t(image.width()) * height;
    // Where the file's rows go: packed after the RGB image's first quarter, straight
    // into the rows of an image whose rows have no padding, else a strip's buffer.
    uint8_t *packed = rgb ? image.bits() + pixels : size_t(image.bytesPerLine()) == rowBytes ? image.bits() : nullptr;
    std::vector<uint8_t> stripBuffer(packed ? 0 : size_t(rowsPerStrip) * rowBytes);
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(libdeflate_alloc_decompressor(),
                                                                                          libdeflate_free_decompressor);
    if (!inflater)
        return false;
    const uint64_t fileSize = uint64_t(file.size());
    const uchar *mapped = file.map(0, qint64(fileSize));
    if (!mapped)
        return false;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t y0 = s * rowsPerStrip, rows = std::min(rowsPerStrip, height - y0);
        const size_t want = size_t(rows) * rowBytes;
        if (offsets[s] >= fileSize || sizes[s] == 0 || sizes[s] > fileSize - offsets[s])
            return false;
        uint8_t *to = packed ? packed + size_t(y0) * rowBytes : stripBuffer.data();
        size_t got = 0;
        if (libdeflate_zlib_decompress(inflater.get(), mapped + offsets[s], size_t(sizes[s]), to, want, &got) != LIBDEFLATE_SUCCESS
            || got != want)
            return false;
        if (!packed)
            for (uint32_t i = 0; i < rows; ++i)
                place(to + size_t(i) * rowBytes, y0 + i);
    }
    if (packed)
        for (uint32_t y = 0; y < height; ++y)
            place(packed + size_t(y) * rowBytes, y);
    return true;
}
} // namespace

namespace {
// The current page's size and the layout this reader takes it in; Format_Invalid
// for any other layout, which QImageReader reads.
struct Layout {
    uint32_t width = 0, height = 0;
    QImage::Format kind = QImage::Format_Invalid;
    bool whiteIsZero = false;
};

Layout layoutOf(TIFF *t)
{
    Layout l;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT,
             format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height)
        || !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return l;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (l.width == 0 || l.height == 0 || l.width > 65535 || l.height > 65535 || orientation != ORIENTATION_TOPLEFT
        || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || TIFFIsTiled(t))
        return l;
    l.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    const bool greyLike = photometric == PHOTOMETRIC_MINISBLACK || l.whiteIsZero;
    if (greyLike && samples == 1 && bits == 1)
        l.kind = QImage::Format_Mono;
    else if (greyLike && samples == 1 && bits == 8)
        l.kind = QImage::Format_Grayscale8;
    else if (photometric == PHOTOMETRIC_RGB && samples == 3 && bits == 8)
        l.kind = QImage::Format_RGB32;
    return l;
}
} // namespace

std::variant<QList<PageShape>, QString> tiffPageShapes(const QString &path)
{
    Messages messages;
    const std::unique_ptr<TIFF, Closer> tif = openTiff(path, &messages);
    if (!tif)
        return messages.first.isEmpty() ? QStringLiteral("Not a TIFF file") : messages.first;
    QList<PageShape> shapes;
    do {
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
            return QStringLiteral("Page %1 has no size").arg(shapes.size() + 1);
        const Layout l = layoutOf(tif.get());
        // A page this reader does not take is QImageReader's, and comes 32-bit.
        shapes.append({QSize(int(std::min<uint32_t>(width, INT_MAX)), int(std::min<uint32_t>(height, INT_MAX))),
                       l.kind == QImage::Format_Invalid ? QImage::Format_ARGB32 : l.kind});
    } while (TIFFReadDirectory(tif.get()));
    if (!messages.first.isEmpty())
        return messages.first;
    return shapes;
}

QImage readTiffPage(const QString &path, int index, QString *damage)
{
    Messages messages;
    const std::unique_ptr<TIFF, Closer> tif = openTiff(path, &messages);
    auto damaged = [&](const QString &why) {
        if (damage)
            *damage = messages.first.isEmpty() ? why : messages.first;
        return QImage();
    };
    if (!tif)
        return damaged(QStringLiteral("Not a TIFF file"));
    if (index > 0 && !TIFFSetDirectory(tif.get(), tdir_t(index)))
        return damaged(QStringLiteral("No page %1 in the file").arg(index + 1));
    TIFF *t = tif.get();
    const Layout layout = layoutOf(t);
    if (layout.kind == QImage::Format_Invalid)
        return {};
    const uint32_t width = layout.width, height = layout.height;
    const QImage::Format kind = layout.kind;
    const bool whiteIsZero = layout.whiteIsZero;

    QImage image(int(width), int(height), kind);
    if (image.isNull())
        return damaged(QStringLiteral("Not enough memory for %1 x %2 pixels").arg(width).arg(height));
    messages.decoding = true;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    const size_t rowBytes = kind == QImage::Format_Mono ? (width + 7) / 8 : kind == QImage::Format_Grayscale8 ? width : 3 * size_t(width);
    if (row.size() < rowBytes)
        return {};
    // One row as the file has it into the image's row.
    auto place = [&](const uint8_t *in, uint32_t y) {
        uchar *out = image.scanLine(int(y));
        if (kind == QImage::Format_RGB32) {
            QRgb *px = reinterpret_cast<QRgb *>(out);
            for (uint32_t x = 0; x < width; ++x, in += 3)
                px[x] = qRgb(in[0], in[1], in[2]);
        } else if (kind == QImage::Format_Grayscale8 && whiteIsZero) {
            for (size_t x = 0; x < rowBytes; ++x)
                out[x] = uint8_t(255 - in[x]);
        } else if (out != in) {
            std::copy_n(in, rowBytes, out);
        }
    };
    if (!readDeflateStrips(t, path, image, rowBytes, place)) {
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t, row.data(), y) < 0)
                return damaged(QStringLiteral("Cannot read row %1").arg(y + 1));
            place(row.data(), y);
        }
    }
    if (!messages.first.isEmpty())
        return damaged(messages.first);
    if (kind == QImage::Format_Mono)
        image.setColorTable(whiteIsZero ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                        : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});

    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0
        && unit != RESUNIT_NONE) {
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : 1 / 0.0254;
        // The tag holds any fraction; one past what QImage keeps says as little as none.
        constexpr double most = std::numeric_limits<int>::max();
        if (xres * perMetre < most && yres * perMetre < most) {
            image.setDotsPerMeterX(qRound(xres * perMetre));
            image.setDotsPerMeterY(qRound(yres * perMetre));
        }
    }
    return image;
}

} // namespace morvex
