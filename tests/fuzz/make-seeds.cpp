// Writes the fuzz seeds: small pages in each layout the tools read, a few KB each.
// Run once and the files committed; kept so that a seed can be made again.
//   fuzz_make_seeds OUTDIR

#include "pagepainter.h"
#include "rasterfiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>

#include <gif_lib.h>
#include <tiffio.h>

#include <cstdio>

using namespace morvex;
using namespace morvex::fixtures;

namespace {

// Output directory from the command line; at() and encode() resolve every seed name against it.
QString g_out;
// Cleared by check() on any failure, so main goes on writing the other seeds and returns 1 only at
// the end.
bool g_ok = true;

// Reports a failed step on stderr and clears g_ok without stopping, so one layout that cannot be
// written does not keep the rest from being made.
void check(bool ok, const QString &what)
{
    if (!ok) {
        std::fprintf(stderr, "make-seeds: %s failed\n", qPrintable(what));
        g_ok = false;
    }
}

QString at(const char *name) { return QDir(g_out).filePath(QLatin1String(name)); }

// A failed open or a short write counts as a failed step under the seed's name. An empty array
// gives an empty file and passes.
void save(const char *name, const QByteArray &bytes)
{
    QFile f(at(name));
    check(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), QLatin1String(name));
}

// Draws a test page of the given kind, resolution and size in millimetres and keeps only the
// image. The last field of the request is set for every kind except Bitonal.
QImage page(PageKind kind, int dpi, double wMm, double hMm, int seed = 1)
{
    return drawPage({kind, dpi, wMm, hMm, seed, kind != PageKind::Bitonal}).page;
}

// One page through libtiff, in the layouts scanners write that our writer does not.
void libtiffPage(const char *name, const QImage &image, uint16_t compression, bool whiteIsZero, uint32_t rowsPerStrip,
          bool predictor = false)
{
    // A null handle is recorded as a failure under the seed's name, and nothing more is written.
    TIFF *t = TIFFOpen(qPrintable(at(name)), "w");
    check(t, QLatin1String(name));
    if (!t)
        return;
    // 1-bit images become one 1-bit sample, Grayscale8 one 8-bit sample, and anything else is
    // converted to RGB888 for three 8-bit samples. That way the start of each Qt scanline already
    // holds the bytes libtiff expects for a row.
    const bool mono = image.depth() == 1, grey = image.format() == QImage::Format_Grayscale8;
    const QImage src = mono || grey ? image : image.convertToFormat(QImage::Format_RGB888);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(src.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(src.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(mono ? 1 : 8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(mono || grey ? 1 : 3));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, mono || grey ? (whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK)
                                                     : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (predictor)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Rows per strip decides how the data is split. For example, the 24x16 colour seed at 5 rows
    // per strip gets strips of 5, 5, 5 and 1 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Qt's Mono has 0 = black (colour 0 of the painter's table); the file says which is white.
    const bool invert = mono && (qGray(src.color(0)) < 128) == whiteIsZero;
    // TIFFScanlineSize is computed from the fields set above, so they must all be set before this
    // line. It is also the number of bytes copied from each Qt row.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (int y = 0; y < src.height(); ++y) {
        std::copy_n(src.constScanLine(y), row.size(), row.begin());
        // Bits are flipped when "colour 0 is dark" agrees with whiteIsZero. A dark colour 0 stored
        // as min-is-white must turn into 1s, while min-is-black already reads the same as Qt. Grey
        // rows are flipped only for min-is-white.
        if (invert || (grey && whiteIsZero))
            for (uint8_t &b : row)
                b = uint8_t(~b);
        // Rows go in from the top, one per call; a negative return marks the seed failed, but the
        // later rows are still attempted.
        check(TIFFWriteScanline(t, row.data(), uint32_t(y)) >= 0, QLatin1String(name));
    }
    // Closing writes the directory and flushes the strips, so the file is complete only after this
    // call.
    TIFFClose(t);
}

// Quality is set only when not negative, otherwise the writer's default is kept; the progressive
// flag is passed on every call.
void qtImage(const char *name, const QImage &image, const char *format, int quality = -1, bool progressive = false)
{
    QImageWriter w(at(name), format);
    if (quality >= 0)
        w.setQuality(quality);
    w.setProgressiveScanWrite(progressive);
    // The writer's own error text is joined to the seed name in the failure message.
    check(w.write(image), QLatin1String(name) + QStringLiteral(": ") + w.errorString());
}

// An EXIF block saying "turn 90 degrees clockwise to show", put after the JPEG's SOI.
QByteArray withOrientation(QByteArray jpeg)
{
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                                     // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12);         // Orientation, SHORT, 1, 6
    tiff += QByteArray(4, '\0');                                          // no next directory
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes and the body, but not the marker: 6 + 8 + 2 + 12
    // + 4 = 32 body bytes give a length of 34.
    const int length = int(body.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    // High byte first, as JPEG segment lengths are stored.
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    // Offset 2 is just after the two-byte SOI marker, so this APP1 becomes the file's first
    // segment.
    return jpeg.insert(2, app1 + body);
}

// Appends v low byte first in `bytes` bytes; for example, le(b, 0x1234, 2) appends 0x34 and then
// 0x12.
void le(QByteArray &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b += char(uint8_t(v >> (8 * i)));
}

// An 8-bit BMP with RLE8 rows: Qt writes none, and its reader takes them.
QByteArray rle8Bmp(const QImage &indexed)
{
    QByteArray pixels;
    // A BMP with a positive height stores its rows from the bottom, so the image's last row is
    // encoded first.
    for (int y = indexed.height() - 1; y >= 0; --y) { // bottom-up
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width();) {
            int run = 1;
            // A run ends at the row's end, at 255 because the count is one byte, or at a new
            // value. A row 5 5 5 7 becomes 03 05 01 07, followed by the 00 00 end of line.
            while (x + run < indexed.width() && run < 255 && line[x + run] == line[x])
                ++run;
            // Every pair is count then palette index. Counts are always at least 1, so no pair is
            // read as a zero-count escape.
            pixels += char(run);
            pixels += char(line[x]);
            x += run;
        }
        pixels += QByteArray("\0\0", 2); // end of line
    }
    pixels += QByteArray("\0\x01", 2); // end of bitmap
    const QList<QRgb> table = indexed.colorTable();
    // Pixels follow the 14-byte file header, the 40-byte info header and four bytes per colour; a
    // 256-colour table puts them at offset 1078.
    const uint32_t offset = 14 + 40 + uint32_t(table.size()) * 4;
    QByteArray b("BM");
    // Total file size, then the two reserved words as zero, then the pixel offset.
    le(b, offset + uint32_t(pixels.size()), 4);
    le(b, 0, 4);
    le(b, offset, 4);
    // Info header in order: its size of 40, width, positive height, one plane, 8 bits per pixel,
    // the RLE8 compression code and the encoded data size.
    le(b, 40, 4);
    le(b, uint32_t(indexed.width()), 4);
    le(b, uint32_t(indexed.height()), 4);
    le(b, 1, 2);
    le(b, 8, 2);
    le(b, 1, 4); // BI_RLE8
    le(b, uint32_t(pixels.size()), 4);
    le(b, 3937, 4);
    le(b, 3937, 4);
    // Colours used equals the number of table entries written below.
    le(b, uint32_t(table.size()), 4);
    le(b, 0, 4);
    // Each entry is stored as blue, green, red and a zero byte.
    for (QRgb c : table)
        le(b, uint32_t(qBlue(c)) | uint32_t(qGreen(c)) << 8 | uint32_t(qRed(c)) << 16, 4);
    return b + pixels;
}

// GIF image data: LZW codes of one width only, a clear code before the table would
// need a wider one. Larger than a real coder's output, and every decoder reads it.
// Written by giflib itself, so a seed is a GIF its own reader takes whole. Each
// frame is a 16-colour picture; the second, when asked, is interlaced.
QByteArray gif(const QList<QImage> &frames, bool interlaceSecond)
{
    // Collects what giflib emits: EGifOpen keeps &sink as UserData, and the callback appends each
    // block to it.
    struct Sink {
        QByteArray bytes;
    } sink;
    auto write = [](GifFileType *g, const GifByteType *data, int n) {
        static_cast<Sink *>(g->UserData)->bytes.append(reinterpret_cast<const char *>(data), n);
        // Returning n reports the whole block as taken.
        return n;
    };
    int error = 0;
    GifFileType *g = EGifOpen(&sink, write, &error);
    if (!g)
        return {};
    const QImage &first = frames.first();
    QList<QRgb> table = first.colorTable();
    // The palette is cut or padded with black to exactly 16 entries, to fit the 4-bit table the
    // screen descriptor declares.
    table.resize(16, qRgb(0, 0, 0));
    ColorMapObject *map = GifMakeMapObject(16, nullptr);
    for (int i = 0; i < 16; ++i)
        map->Colors[i] = {GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])), GifByteType(qBlue(table[i]))};
    // The 16-colour map is the global table and no frame passes a local one, so every pixel index
    // in every frame must be below 16.
    bool ok = EGifPutScreenDesc(g, first.width(), first.height(), 4, 0, map) == GIF_OK;
    for (int i = 0; ok && i < frames.size(); ++i) {
        const QImage &f = frames[i];
        const bool interlaced = interlaceSecond && i == 1;
        // Only multi-frame files get a graphics control block before each frame. Its second byte
        // sets a delay of 10 hundredths of a second.
        if (frames.size() > 1) { // a delay between frames
            const GifByteType delay[4] = {0, 10, 0, 0};
            ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, delay) == GIF_OK;
        }
        // Frames after the first are placed at left 3, top 2 on the logical screen.
        ok = ok && EGifPutImageDesc(g, i ? 3 : 0, i ? 2 : 0, f.width(), f.height(), interlaced, nullptr) == GIF_OK;
        QList<int> rows;
        // Interlaced rows follow GIF's four passes. For the 20x12 second frame the order is 0 8,
        // then 4, then 2 6 10, then 1 3 5 7 9 11.
        if (interlaced) {
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < f.height(); y += step)
                    rows << y;
        } else {
            for (int y = 0; y < f.height(); ++y)
                rows << y;
        }
        for (int y : rows) {
            if (!ok)
                break;
            // Each Indexed8 scanline gives one palette index byte per pixel; giflib's prototype
            // takes a non-const pointer, hence the cast.
            ok = EGifPutLine(g, const_cast<GifPixelType *>(f.constScanLine(y)), f.width()) == GIF_OK;
        }
    }
    // The file is closed even after a failure. The result counts only if every step before and the
    // close itself succeeded.
    ok = EGifCloseFile(g, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    // Any failure gives an empty array, which save() then writes as an empty seed.
    return ok ? sink.bytes : QByteArray();
}

QByteArray asciiPnm(const QImage &image, bool bitonal)
{
    // Plain-text Netpbm, P1 for bitonal and P3 for colour, with a header comment line that readers
    // must skip.
    QByteArray b = bitonal ? "P1\n" : "P3\n";
    b += "# made for the fuzz seeds\n";
    b += QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height()) + '\n';
    // P1 has no maximum-value line; P3 declares 255.
    if (!bitonal)
        b += "255\n";
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // In P1, 1 is black, so pixels darker than mid-grey (gray below 128) are written as 1.
            if (bitonal)
                b += qGray(c) < 128 ? "1 " : "0 ";
            else
                b += QByteArray::number(qRed(c)) + ' ' + QByteArray::number(qGreen(c)) + ' ' + QByteArray::number(qBlue(c)) + ' ';
        }
        b += '\n';
    }
    return b;
}

QByteArray grey16Pgm(const QImage &grey)
{
    // A maximum of 65535 makes each sample two bytes, most significant first.
    QByteArray b = "P5\n" + QByteArray::number(grey.width()) + ' ' + QByteArray::number(grey.height()) + "\n65535\n";
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            // Multiplying by 257 spreads 0..255 over 0..65535: 255 gives 65535, and 128 gives
            // 32896, written as 0x80 0x80.
            const uint16_t v = uint16_t(grey.constScanLine(y)[x] * 257);
            b += char(v >> 8);
            b += char(v & 0xff);
        }
    return b;
}

// Runs the encoder from the tools directory with g_out as the working directory, so the file names
// in args are files in the output directory. It waits without a time limit and records the
// arguments and the tool's stderr on failure.
void encode(const QString &tools, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(g_out);
    p.start(QDir(tools).filePath(QStringLiteral("documenttodjvu")), args);
    check(p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
          args.join(' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError()));
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, since Qt picks its platform plugin then; this lets the
    // pages be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A usage error exits with 2, apart from the 1 that reports failed steps.
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUTDIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    // Source pages: bitonal at 100 dpi, grey and colour at 60 dpi, with the colour page drawn from
    // seed 2.
    const QImage bitonal = page(PageKind::Bitonal, 100, 24, 14);
    const QImage grey = page(PageKind::GreyText, 60, 24, 16).convertToFormat(QImage::Format_Grayscale8);
    const QImage colour = page(PageKind::ColourPicture, 60, 24, 16, 2);
    // An 8-bit indexed copy of the colour page for the BMP seeds, including the hand-made RLE8
    // one.
    const QImage indexed = colour.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    QImage palette16 = colour.scaled(40, 26).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    {
        // Sixteen colours at most: the GIF's tables are 4-bit.
        QList<QRgb> table = palette16.colorTable();
        if (table.size() > 16) {
            table.resize(16);
            // Remapping against only the first 16 table entries leaves every pixel index below 16.
            palette16 = palette16.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
        }
    }

    // Group 4 min-is-white in a single strip holding every row; the other libtiff seeds vary
    // compression, predictor and rows per strip.
    libtiffPage("bitonal-g4.tif", bitonal, COMPRESSION_CCITTFAX4, true, uint32_t(bitonal.height()));
    libtiffPage("bitonal-packbits.tif", bitonal, COMPRESSION_PACKBITS, false, 16);
    libtiffPage("grey-lzw-predictor.tif", grey, COMPRESSION_LZW, false, 8, true);
    libtiffPage("colour-none.tif", colour.scaled(24, 16), COMPRESSION_NONE, false, 5);
    // A three-page file from the project's own TIFF writer, with pages of differing kinds and
    // sizes.
    check(writeTiff(at("book-deflate.tif"), {bitonal, grey.scaled(30, 20), colour.scaled(20, 14)}), QStringLiteral("book-deflate.tif"));

    qtImage("colour.jpg", colour, "jpg", 40);
    qtImage("grey-progressive.jpg", grey, "jpg", 40, true);
    {
        QByteArray jpeg;
        QFile tmp(at("rotated.jpg"));
        // Qt writes a plain JPEG first; it is read back and overwritten with the EXIF block
        // inserted, so only the final bytes remain.
        qtImage("rotated.jpg", colour.scaled(30, 20), "jpg", 40);
        check(tmp.open(QIODevice::ReadOnly), QStringLiteral("rotated.jpg"));
        jpeg = tmp.readAll();
        tmp.close();
        save("rotated.jpg", withOrientation(jpeg));
    }

    qtImage("colour.bmp", colour.scaled(30, 20).convertToFormat(QImage::Format_RGB32), "bmp");
    qtImage("indexed.bmp", indexed.scaled(30, 20), "bmp");
    qtImage("bitonal.bmp", bitonal, "bmp");
    // Built by hand, since Qt's BMP writer writes no RLE8.
    save("indexed-rle8.bmp", rle8Bmp(indexed));

    save("palette.gif", gif({palette16}, false));
    // The second frame is a 20x12 crop of the first and is written interlaced.
    save("two-frames.gif", gif({palette16, palette16.copy(0, 0, 20, 12)}, true));

    qtImage("bitonal.pbm", bitonal, "pbm");
    qtImage("grey.pgm", grey.scaled(30, 20), "pgm");
    qtImage("colour.ppm", colour.scaled(20, 14), "ppm");
    // A 40x20 corner keeps the plain-text file small, since each pixel takes two characters.
    save("ascii.pbm", asciiPnm(bitonal.copy(0, 0, 40, 20), true));
    save("ascii.ppm", asciiPnm(colour.scaled(12, 8), false));
    save("grey16.pgm", grey16Pgm(grey.scaled(20, 14)));

    // DjVu documents from our own encoder: a bitonal and a colour page; three pages of
    // text at 300 dpi, whose shapes go into a shared dictionary; one photo page.
    const QString tools = QString::fromLocal8Bit(MORVEX_TOOLS_DIR);
    // Three text pages at 300 dpi, drawn from seeds 10, 11 and 12.
    QList<QImage> text;
    for (int i = 0; i < 3; ++i)
        text << page(PageKind::Bitonal, 300, 40, 24, 10 + i);
    // The inputs get the names used by the encode() calls below only once writeTiff has returned.
    check(writeTiff(at("two-pages.tif.tmp"), {bitonal, colour}), QStringLiteral("two-pages"));
    check(writeTiff(at("text.tif.tmp"), text), QStringLiteral("text"));
    QFile::rename(at("two-pages.tif.tmp"), at("two-pages-in.tif"));
    QFile::rename(at("text.tif.tmp"), at("text-in.tif"));
    qtImage("photo-in.ppm", colour.scaled(40, 26), "ppm");
    // Each call names its input and output relative to g_out.
    encode(tools, {"--profile=scan100", "two-pages-in.tif", "two-pages.djvu"});
    encode(tools, {"--profile=bitonal300", "--lossy", "text-in.tif", "shared-dictionary.djvu"});
    encode(tools, {"--profile=photo100", "photo-in.ppm", "photo.djvu"});
    // The inputs are removed, so only the .djvu outputs stay among the seeds.
    for (const char *in : {"two-pages-in.tif", "text-in.tif", "photo-in.ppm"})
        QFile::remove(at(in));

    // The user's profile file: the shipped one, and one in another form.
    QFile shipped(QStringLiteral(MORVEX_SOURCE_DIR "/tools/profiles.ini"));
    // The shipped profile file is copied byte for byte.
    check(shipped.open(QIODevice::ReadOnly), shipped.fileName());
    save("shipped.ini", shipped.readAll());
    // Starts with a UTF-8 byte order mark and uses CRLF line ends, spaces inside the section
    // brackets and spaces around one key's '='.
    save("other.ini", "\xef\xbb\xbf; a user's own\r\n[ my_ ]\r\nfamily=photo\r\nquality = lossy\r\ntext = eng+deu\r\n");
    return g_ok ? 0 : 1;
}
