#include "imageread.h"
#include "tiffread.h"

#include <QFile>
#include <QImageReader>
#include <QScopeGuard>
#include <QTransform>
#include <QtEndian>

#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>

namespace morvex {

namespace {

enum class Kind { Jpeg, Gif, Bmp, Tiff, Other };

Kind kindOf(const QByteArray &head)
{
    if (head.startsWith("\xff\xd8\xff"))
        return Kind::Jpeg;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return Kind::Gif;
    if (head.startsWith("BM"))
        return Kind::Bmp;
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))
        || head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4))) // classic and BigTIFF
        return Kind::Tiff;
    return Kind::Other;
}

Kind kindOf(QFile &file)
{
    const QByteArray head = file.peek(8);
    return kindOf(head);
}

// --- JPEG, through libjpeg: Qt's reader feeds it a made-up end marker when the file
// runs out and only prints libjpeg's warning, so a cut file comes out grey below
// the cut. Here libjpeg's own source manager reads the file and every warning that
// means lost pixels fails the page.

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFailed(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    info->err->format_message(info, errors->text);
    std::longjmp(errors->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    if (level >= 0) // tracing
        return;
    // Two warnings leave every pixel in place: a JFIF version this library does not
    // know, and stray bytes between two segments, which some cameras write.
    const int code = info->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_EXTRANEOUS_DATA)
        return;
    jpegFailed(info);
}

void jpegSilent(j_common_ptr) {}

// EXIF's orientation (1 to 8) in the first APP1 segment that holds EXIF; 1 when none.
int exifOrientation(const jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const uchar *tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return 1;
        auto u16 = [&](size_t at) { return little ? qFromLittleEndian<quint16>(tiff + at) : qFromBigEndian<quint16>(tiff + at); };
        auto u32 = [&](size_t at) { return little ? qFromLittleEndian<quint32>(tiff + at) : qFromBigEndian<quint32>(tiff + at); };
        const size_t ifd = u32(4);
        if (ifd + 2 > size)
            return 1;
        const size_t entries = u16(ifd);
        for (size_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= size; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if (u16(e) == 0x0112 && u16(e + 2) == 3) { // Orientation, a SHORT
                const int v = u16(e + 8);
                return v >= 1 && v <= 8 ? v : 1;
            }
        }
        return 1;
    }
    return 1;
}

// The page as a viewer shows it: EXIF orientation `o` says how the stored rows are
// turned against the scene.
QImage turned(const QImage &image, int o)
{
    const QTransform quarter = QTransform().rotate(90);
    switch (o) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(false, true).transformed(quarter);
    case 6: return image.transformed(quarter);
    case 7: return image.mirrored(true, false).transformed(quarter);
    case 8: return image.mirrored(true, true).transformed(quarter);
    default: return image;
    }
}

// What a JPEG decoding leaves behind; it lives outside the function libjpeg may
// leave by longjmp, so nothing there owns memory when it does.
struct JpegPage {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    QImage image; // when decoded whole
    int orientation = 1;
    char why[JMSG_LENGTH_MAX] = {};
};

bool decodeJpeg(const uchar *data, size_t bytes, bool pixels, JpegPage &page)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFailed;
    errors.base.emit_message = jpegMessage;
    errors.base.output_message = jpegSilent;
    if (setjmp(errors.jump)) {
        std::memcpy(page.why, errors.text, sizeof page.why);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(bytes));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    page.orientation = exifOrientation(info);
    page.size = QSize(int(info.image_width), int(info.image_height));
    if (page.orientation >= 5) // turned a quarter
        page.size.transpose();
    page.format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    // Rows go straight into the image's memory, QRgb's byte order, alpha set.
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(&info);
    page.image = QImage(int(info.output_width), int(info.output_height), page.format);
    if (page.image.isNull()) {
        std::snprintf(page.why, sizeof page.why, "Not enough memory for %u x %u pixels", info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    JSAMPARRAY inks = cmyk ? info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                    info.output_width * 4, 1)
                           : nullptr;
    while (info.output_scanline < info.output_height) {
        uchar *line = page.image.scanLine(int(info.output_scanline));
        JSAMPROW row = inks ? inks[0] : line;
        jpeg_read_scanlines(&info, &row, 1);
        if (inks) {
            // Adobe's CMYK, as Photoshop stores it: inverted, so each ink's byte is
            // the light it lets through.
            QRgb *out = reinterpret_cast<QRgb *>(line);
            for (JDIMENSION x = 0; x < info.output_width; ++x, row += 4)
                out[x] = qRgb(row[3] * row[0] / 255, row[3] * row[1] / 255, row[3] * row[2] / 255);
        }
    }
    const double perMetre = info.density_unit == 1 ? 100 / 2.54 : info.density_unit == 2 ? 100 : 0;
    if (perMetre > 0 && info.X_density > 0 && info.Y_density > 0) {
        page.image.setDotsPerMeterX(int(perMetre * info.X_density));
        page.image.setDotsPerMeterY(int(perMetre * info.Y_density));
    }
    // Reads on to the end marker: a file cut after its last row still fails here.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::variant<JpegPage, QString> readJpeg(const QString &path, bool pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return file.errorString();
    JpegPage page;
    if (!decodeJpeg(data, size_t(size), pixels, page))
        return QString::fromLocal8Bit(page.why);
    return page;
}

// --- GIF: Qt's reader hands back whatever part of a frame arrived before the file
// ended, without a word. giflib walks every record and decodes every frame first
// (a row at a time), and says what it met; Qt then reads the first frame as before.

QString gifReason(int code)
{
    const char *text = GifErrorString(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(code);
}

struct GifCloser {
    void operator()(GifFileType *gif) const
    {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::variant<GifFile, QString> openGif(const QString &path)
{
    int error = 0;
    GifFile gif(DGifOpenFileName(QFile::encodeName(path).constData(), &error));
    if (!gif)
        return gifReason(error);
    return gif;
}

std::optional<QString> gifDamage(const QString &path)
{
    auto opened = openGif(path);
    if (auto *why = std::get_if<QString>(&opened))
        return *why;
    GifFileType *gif = std::get<GifFile>(opened).get();
    const auto reason = gifReason;
    std::vector<GifPixelType> row;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return reason(gif->Error);
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                return reason(gif->Error);
            const int width = gif->Image.Width, height = gif->Image.Height;
            if (width <= 0 || height <= 0)
                return QStringLiteral("Frame %1 has no pixels").arg(gif->ImageCount);
            row.resize(size_t(width));
            for (int y = 0; y < height; ++y)
                if (DGifGetLine(gif, row.data(), width) == GIF_ERROR)
                    return reason(gif->Error);
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return reason(gif->Error);
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return reason(gif->Error);
        }
    } while (type != TERMINATE_RECORD_TYPE);
    return std::nullopt;
}

// --- BMP: Qt's reader stops at the first short row and returns the image with the
// rest left as allocated, silently, and no library that reads BMP says more. The
// file's own layout tells: uncompressed rows need their bytes, a run-length coded
// image its end marker (or every row ended) before the file ends.

std::optional<QString> bmpDamage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const qint64 size = file.size();
    const uchar *d = size > 0 ? file.map(0, size) : nullptr;
    if (!d)
        return file.errorString();
    auto u16 = [&](qint64 at) { return qFromLittleEndian<quint16>(d + at); };
    auto u32 = [&](qint64 at) { return qFromLittleEndian<quint32>(d + at); };
    if (size < 26)
        return QStringLiteral("File cut short: %1 bytes, less than a BMP header").arg(size);
    const qint64 offset = u32(10), header = u32(14);
    qint64 width = 0, height = 0;
    int bits = 0;
    quint32 compression = 0;
    if (header == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else if (header >= 40 && size >= 14 + 40) {
        width = qint32(u32(18));
        height = qint32(u32(22));
        bits = u16(28);
        compression = u32(30);
    } else {
        return std::nullopt; // a header Qt's reader judges for itself
    }
    height = std::abs(height);
    if (width <= 0 || height == 0 || offset <= 0)
        return std::nullopt;
    if (compression == 0 || compression == 3 || compression == 6) { // plain rows, bit fields
        const qint64 stride = (width * bits + 31) / 32 * 4;
        const qint64 needed = offset + stride * height;
        if (needed > size)
            return QStringLiteral("File cut short: %1 bytes where its header's %2 x %3 pixels need %4")
                .arg(size).arg(width).arg(height).arg(needed);
        return std::nullopt;
    }
    if (compression != 1 && compression != 2) // RLE8, RLE4; others Qt refuses itself
        return std::nullopt;
    const bool four = compression == 2;
    qint64 at = offset, row = 0;
    auto cut = [&] {
        return row < height ? QStringLiteral("File cut short: %1 bytes, its run-length data end at row %2 of %3")
                                  .arg(size).arg(row).arg(height)
                            : QStringLiteral("File cut short: %1 bytes, its run-length data without their end marker").arg(size);
    };
    for (;;) {
        if (at + 2 > size) {
            // Every row there and nothing after: the end marker left out, as some
            // writers do. Part of a marker: the file was cut.
            if (row >= height && at == size)
                return std::nullopt;
            return cut();
        }
        const uchar count = d[at], value = d[at + 1];
        at += 2;
        if (count > 0)
            continue; // a run
        if (value == 0) {
            ++row; // end of a row
        } else if (value == 1) {
            return std::nullopt; // end of the image
        } else if (value == 2) {
            if (at + 2 > size)
                return cut();
            row += d[at + 1];
            at += 2;
        } else { // `value` pixels as they are, padded to a 16-bit boundary
            const qint64 data = four ? (value + 1) / 2 : value;
            at += data + (data & 1);
            if (at > size)
                return cut();
        }
    }
    return std::nullopt;
}

std::variant<QImage, QString> readWithQt(const QString &path, int index)
{
    QImageReader reader(path);
    reader.setAutoTransform(true); // a photo's orientation tag: the page as every viewer shows it
    if (index > 0 && !reader.jumpToImage(index))
        return reader.errorString();
    QImage image = reader.read();
    if (image.isNull())
        return reader.errorString();
    return image;
}

} // namespace

std::variant<QList<PageShape>, QString> pageShapes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    switch (kindOf(file)) {
    case Kind::Jpeg: {
        file.close();
        auto read = readJpeg(path, false);
        if (auto *why = std::get_if<QString>(&read))
            return *why;
        const JpegPage &page = std::get<JpegPage>(read);
        return QList<PageShape>{{page.size, page.format}};
    }
    case Kind::Tiff:
        file.close();
        return tiffPageShapes(path);
    case Kind::Gif: {
        // The logical screen, which Qt's reader makes the page; read 32-bit.
        file.close();
        auto opened = openGif(path);
        if (auto *why = std::get_if<QString>(&opened))
            return *why;
        const GifFileType *gif = std::get<GifFile>(opened).get();
        return QList<PageShape>{{QSize(gif->SWidth, gif->SHeight), QImage::Format_ARGB32}};
    }
    default: {
        QImageReader reader(&file);
        const QSize size = reader.size();
        if (!size.isValid())
            return reader.error() != QImageReader::UnknownError ? reader.errorString()
                                                                 : QStringLiteral("No image size in its header");
        const QImage::Format format = reader.imageFormat();
        return QList<PageShape>{{size, format == QImage::Format_Invalid ? QImage::Format_ARGB32 : format}};
    }
    }
}

std::variant<QImage, QString> readPage(const QString &path, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const Kind kind = kindOf(file);
    file.close();
    switch (kind) {
    case Kind::Jpeg: {
        auto read = readJpeg(path, true);
        if (auto *why = std::get_if<QString>(&read))
            return *why;
        JpegPage &page = std::get<JpegPage>(read);
        return turned(page.image, page.orientation);
    }
    case Kind::Tiff: {
        QString damage;
        const QImage image = readTiffPage(path, index, &damage);
        if (!damage.isEmpty())
            return damage;
        if (!image.isNull())
            return image;
        break;
    }
    case Kind::Gif:
        if (auto why = gifDamage(path))
            return *why;
        break;
    case Kind::Bmp:
        if (auto why = bmpDamage(path))
            return *why;
        break;
    case Kind::Other:
        break;
    }
    return readWithQt(path, index);
}

} // namespace morvex
