/*
 * Reads one page of a TIFF file with libtiff into a QImage, but only for the layouts it handles
 * itself: stripped, unsigned 1-bit or 8-bit grey, or 8-bit RGB, with a top-left origin and
 * interleaved samples. Any other layout, and any read error, gives a null image. libtiff's warning
 * and error handlers are set to null once per process, on the first read.
 */
#include "tiffread.h"

#include <QFile>

#include <tiffio.h>

#include <memory>
#include <vector>

namespace morvex {

namespace {
// Closes the TIFF when the unique_ptr leaves scope, so every early return closes it.
struct Closer {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// libtiff's own messages would reach the user's log; a page it cannot read goes
// to QImageReader, which says why.
void quietLibtiff()
{
    // The handlers are set once per process; a function-local static's initialiser runs once even
    // across threads.
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}
} // namespace

// index counts directories from 0, and the first needs no TIFFSetDirectory. Tiled files are
// refused, as TIFFReadScanline is used below to read the rows.
QImage readTiffPage(const QString &path, int index)
{
    quietLibtiff();
    std::unique_ptr<TIFF, Closer> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tif || (index > 0 && !TIFFSetDirectory(tif.get(), tdir_t(index))) || TIFFIsTiled(tif.get()))
        return {};
    TIFF *t = tif.get();
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT,
             format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return {};
    // Tags that may be absent take libtiff's defaults.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // Sizes above 65535 are refused, as are other orientations, separate sample planes and sample
    // formats other than unsigned integers.
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || orientation != ORIENTATION_TOPLEFT
        || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT)
        return {};
    const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    const bool greyLike = photometric == PHOTOMETRIC_MINISBLACK || whiteIsZero;
    // Mono keeps the file's bits and lets the colour table say which value is black. 8-bit
    // white-is-zero grey is inverted pixel by pixel instead. RGB goes into 32-bit pixels.
    QImage::Format kind;
    if (greyLike && samples == 1 && bits == 1)
        kind = QImage::Format_Mono;
    else if (greyLike && samples == 1 && bits == 8)
        kind = QImage::Format_Grayscale8;
    else if (photometric == PHOTOMETRIC_RGB && samples == 3 && bits == 8)
        kind = QImage::Format_RGB32;
    else
        return {};

    QImage image(int(width), int(height), kind);
    if (image.isNull())
        return {};
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    // The bytes of image data in one row: width 1001 gives 126 at 1 bit, 1001 at 8-bit grey and
    // 3003 in RGB. A scanline shorter than that is refused, so the copy never reads past the
    // buffer.
    const size_t rowBytes = kind == QImage::Format_Mono ? (width + 7) / 8 : kind == QImage::Format_Grayscale8 ? width : 3 * size_t(width);
    if (row.size() < rowBytes)
        return {};
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, row.data(), y) < 0)
            return {};
        uchar *out = image.scanLine(int(y));
        if (kind == QImage::Format_RGB32) {
            QRgb *px = reinterpret_cast<QRgb *>(out);
            const uint8_t *in = row.data();
            for (uint32_t x = 0; x < width; ++x, in += 3)
                px[x] = qRgb(in[0], in[1], in[2]);
        } else if (kind == QImage::Format_Grayscale8 && whiteIsZero) {
            for (size_t x = 0; x < rowBytes; ++x)
                out[x] = uint8_t(255 - row[x]);
        } else {
            // Mono rows and black-is-zero grey rows are copied byte for byte.
            std::copy_n(row.data(), rowBytes, out);
        }
    }
    // Index 0 is white for MINISWHITE and black for MINISBLACK, matching the raw bits copied
    // above.
    if (kind == QImage::Format_Mono)
        image.setColorTable(whiteIsZero ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                        : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});

    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // The resolution is kept only when both axes are given and positive and the unit is a real
    // one. 300 per inch gives qRound(300 / 0.0254) = 11811 dots per metre; 118 per centimetre
    // gives 11800.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0
        && unit != RESUNIT_NONE) {
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : 1 / 0.0254;
        image.setDotsPerMeterX(qRound(xres * perMetre));
        image.setDotsPerMeterY(qRound(yres * perMetre));
    }
    return image;
}

} // namespace morvex
