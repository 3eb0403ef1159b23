/*
 * Builds small image files in memory or on disk for tests, each coded the way a scanner or camera
 * would and Qt's own writers would not. `photo` makes a noisy test picture, and the encoders turn
 * any QImage into a JPEG (via libjpeg, with the options in `JpegOptions` and EXIF from
 * `exifOrientation`), a single-frame GIF, or an RLE8 BMP, returning the bytes. `writeFile` puts
 * those bytes on disk. `writeGroup4` writes its TIFF straight to a path through libtiff.
 */
#pragma once
// Page image files written the ways scanners and cameras write them and Qt does
// not: JPEG through libjpeg (CMYK, centimetre densities, an EXIF orientation),
// GIF through giflib, run-length coded BMP, Group 4 TIFF. Small, made in the test.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

namespace imagefiles {

// A photo-like picture: smooth colour ramps under fine noise, so that a cut
// anywhere in a compressed file falls inside pixel data.
inline QImage photo(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    // A fixed seed makes every call with the same size give the same pixels, so test results
    // repeat.
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper bits of the generator, which vary more than the low ones, and maps
            // them to -20..20; the same offset is added to all three channels of a pixel.
            const int noise = int((seed >> 16) % 41) - 20;
            auto c = [&](int v) { return std::clamp(v + noise, 0, 255); };
            img.setPixel(x, y, qRgb(c(x * 255 / width), c(y * 255 / height), c((x + y) * 127 / (width + height) + 64)));
        }
    return img;
}

struct JpegOptions {
    bool cmyk = false;
    bool progressive = false;
    int densityUnit = 1; // 0 none, 1 per inch, 2 per cm
    int density = 300;
    int orientation = 0; // EXIF; 0: no EXIF at all
};

// EXIF with one IFD0 entry, Orientation.
inline QByteArray exifOrientation(int orientation)
{
    // Six bytes of "Exif\0\0", then a little-endian TIFF header. The offsets that follow count
    // from the "II", so the IFD starts 8 bytes in.
    QByteArray b("Exif\0\0II*\0", 10);
    auto put16 = [&](quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); };
    auto put32 = [&](quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); };
    put32(8);
    put16(1);
    put16(0x0112);
    // Type 3 is SHORT and the count is 1, so the value fits inside the entry: 16 bits of
    // orientation plus 16 of padding.
    put16(3);
    put32(1);
    put16(quint16(orientation));
    put16(0);
    // A next-IFD offset of 0 ends the chain after IFD0.
    put32(0);
    return b;
}

inline QByteArray jpeg(const QImage &image, const JpegOptions &o = {})
{
    // Grey output only when the picture is grey and CMYK was not asked for; a CMYK request always
    // goes through RGB32.
    const QImage src = image.convertToFormat(image.isGrayscale() && !o.cmyk ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    const bool grey = src.format() == QImage::Format_Grayscale8;
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates `out` and grows it as it writes; it is freed with std::free once copied.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(src.width());
    c.image_height = JDIMENSION(src.height());
    c.input_components = grey ? 1 : o.cmyk ? 4 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : o.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (o.progressive)
        jpeg_simple_progression(&c);
    c.density_unit = UINT8(o.densityUnit);
    c.X_density = c.Y_density = UINT16(o.density);
    jpeg_start_compress(&c, TRUE);
    // The marker must be written after jpeg_start_compress has emitted the headers and before the
    // first scanline.
    if (o.orientation) {
        const QByteArray exif = exifOrientation(o.orientation);
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif.constData()), unsigned(exif.size()));
    }
    // Sized for four samples per pixel, the widest case, so every colour model fits in the same
    // buffer.
    std::vector<JSAMPLE> row(size_t(src.width()) * 4);
    while (c.next_scanline < c.image_height) {
        const uchar *line = src.constScanLine(int(c.next_scanline));
        if (grey) {
            std::copy_n(line, src.width(), row.begin());
        } else {
            const QRgb *px = reinterpret_cast<const QRgb *>(line);
            for (int x = 0; x < src.width(); ++x) {
                if (o.cmyk) { // Adobe's inverted inks, black as the darkest channel
                    const int k = std::max({qRed(px[x]), qGreen(px[x]), qBlue(px[x])});
                    // Scales each channel against the brightest one. For example (100, 50, 0)
                    // gives k=100 and inks 255, 127, 0. A black pixel has k=0 and every ink is 0,
                    // which avoids dividing by zero.
                    auto ink = [k](int v) { return k ? v * 255 / k : 0; };
                    row[size_t(4 * x)] = JSAMPLE(ink(qRed(px[x])));
                    row[size_t(4 * x + 1)] = JSAMPLE(ink(qGreen(px[x])));
                    row[size_t(4 * x + 2)] = JSAMPLE(ink(qBlue(px[x])));
                    row[size_t(4 * x + 3)] = JSAMPLE(k);
                } else {
                    row[size_t(3 * x)] = JSAMPLE(qRed(px[x]));
                    row[size_t(3 * x + 1)] = JSAMPLE(qGreen(px[x]));
                    row[size_t(3 * x + 2)] = JSAMPLE(qBlue(px[x]));
                }
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// One frame, its palette Qt's own reduction of the picture to 256 colours.
inline QByteArray gif(const QImage &image)
{
    // Threshold dithering without error diffusion gives a flat index per colour, and the table may
    // hold fewer than 256 entries.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    struct Sink {
        QByteArray bytes;
    } sink;
    // giflib hands every block to this callback, and the Sink reaches it through the UserData
    // passed to EGifOpen.
    auto write = [](GifFileType *g, const GifByteType *data, int n) {
        static_cast<Sink *>(g->UserData)->bytes.append(reinterpret_cast<const char *>(data), n);
        return n;
    };
    int error = 0;
    GifFileType *g = EGifOpen(&sink, write, &error);
    if (!g)
        return {};
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    const QList<QRgb> table = indexed.colorTable();
    for (int i = 0; i < 256; ++i) {
        // Slots past Qt's table are filled with black so the map always has the 256 entries an
        // 8-bit screen needs.
        const QRgb c = i < table.size() ? table[i] : 0;
        map->Colors[i] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    bool ok = EGifPutScreenDesc(g, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK
              && EGifPutImageDesc(g, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y)
        ok = EGifPutLine(g, const_cast<GifPixelType *>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
    // The file is closed even after a failed write so that giflib frees its state; any failure
    // yields an empty array.
    ok = EGifCloseFile(g, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok ? sink.bytes : QByteArray();
}

// An 8-bit BMP coded in runs (RLE8), as some scanners store greyscale pages.
inline QByteArray bmpRle8(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray runs;
    for (int y = grey.height() - 1; y >= 0; --y) { // bottom row first
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width();) {
            int n = 1;
            // A run stops at 255 because its count is one byte. For example, 10 10 10 7 is coded
            // as 03 0A 01 07, and the row is closed with 00 00.
            while (x + n < grey.width() && n < 255 && line[x + n] == line[x])
                ++n;
            runs.append(char(n)).append(char(line[x]));
            x += n;
        }
        runs.append('\0').append('\0');
    }
    // 00 01 marks the end of the bitmap.
    runs.append('\0').append('\1');
    QByteArray b("BM");
    auto put16 = [&](quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); };
    auto put32 = [&](quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); };
    // 14-byte file header, 40-byte info header and a 1024-byte palette, so the runs start at byte
    // 1078.
    const quint32 offset = 14 + 40 + 256 * 4;
    put32(offset + quint32(runs.size()));
    put32(0);
    put32(offset);
    put32(40);
    put32(quint32(grey.width()));
    put32(quint32(grey.height()));
    put16(1);
    put16(8);
    put32(1); // BI_RLE8
    put32(quint32(runs.size()));
    // 11811 pixels per metre is about 300 dpi.
    put32(11811);
    put32(11811);
    put32(256);
    put32(0);
    for (int i = 0; i < 256; ++i)
        put32(quint32(qRgb(i, i, i)) & 0xffffffu);
    return b + runs;
}

// A Group 4 page of `width` x `height` pixels, blank but for a short stroke every
// 64 rows: a few kilobytes however large the page it declares.
inline bool writeGroup4(const QString &path, int width, int height)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // MINISWHITE makes 0 bits white, so the zeroed row is blank paper.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<unsigned char> row(size_t(width + 7) / 8, 0);
    bool ok = true;
    for (int y = 0; ok && y < height; ++y) {
        // Each 64-row band sets one byte for its first 4 rows and clears it again afterwards. For
        // example, y=130 blackens pixels 16..23 of rows 128..131, and the byte index wraps past
        // the row's width.
        row[size_t(y / 64) % row.size()] = y % 64 < 4 ? 0xff : 0;
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y)) >= 0;
    }
    TIFFClose(t);
    return ok;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate replaces an existing file; the result is true only when every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace imagefiles
