#include "rasterfiles.h"
#include "suite.h"
#include "tiffwrite.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace morvex {

namespace {
// A raw image file: its header, then `rows` rows of `rowBytes` made by `fill` a
// quarter megabyte at a time, not a copy of the whole image in memory first.
template<typename Fill>
bool writeRows(const QString &path, const QByteArray &header, int rows, qsizetype rowBytes, Fill fill, QString *why)
{
    FileOut f(path);
    auto done = [&](bool ok) {
        ok = f.close() && ok;
        if (!ok && why)
            *why = f.reason();
        return ok;
    };
    if (!f.write(header))
        return done(false);
    const int chunk = int(std::clamp<qsizetype>((256 << 10) / std::max<qsizetype>(1, rowBytes), 1, std::max(1, rows)));
    QByteArray data(qsizetype(chunk) * rowBytes, Qt::Uninitialized);
    for (int y0 = 0; y0 < rows; y0 += chunk) {
        const int n = std::min(chunk, rows - y0);
        for (int i = 0; i < n; ++i)
            fill(y0 + i, reinterpret_cast<uchar *>(data.data()) + qsizetype(i) * rowBytes);
        if (!f.write(data.constData(), qsizetype(n) * rowBytes))
            return done(false);
    }
    return done(true);
}
} // namespace

bool writePbm(const QString &path, const Plane &mask, QString *why)
{
    const int stride = (mask.width + 7) / 8, whole = mask.width / 8;
    return writeRows(path, QStringLiteral("P4\n%1 %2\n").arg(mask.width).arg(mask.height).toLatin1(), mask.height, stride,
                     [&](int y, uchar *dst) {
                         const uint8_t *row = &mask.px[size_t(y) * size_t(mask.width)];
                         // Eight pixels into a byte, the first the highest bit: the
                         // multiplication moves byte k's bit to bit 63 - k, with no two
                         // products meeting.
                         for (int i = 0; i < whole; ++i)
                             dst[i] = uchar((nonZeroBytes(row + 8 * i) * 0x8040201008040201ull) >> 56);
                         if (whole < stride) {
                             uchar last = 0;
                             for (int x = whole * 8; x < mask.width; ++x)
                                 if (row[x])
                                     last |= uchar(0x80 >> (x & 7));
                             dst[whole] = last;
                         }
                     }, why);
}

bool writePnm(const QString &path, const QImage &image, bool grey, QString *why)
{
    // A 32-bit page goes into the file row by row, without an RGB888 copy of it.
    const bool direct = !grey && image.format() == QImage::Format_RGB32;
    const QImage src = direct ? image : image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int width = src.width(), rowBytes = width * (grey ? 1 : 3);
    QByteArray header = QStringLiteral("%1\n%2 %3\n255\n").arg(grey ? "P5" : "P6").arg(width).arg(src.height()).toLatin1();
    // c44 takes a file of fewer than 16 bytes for no image at all, and a small page's
    // ink colours are a 1x1 layer of 14: blanks before the width, which the format
    // allows, make up the difference.
    constexpr qsizetype kLeastC44Reads = 16;
    if (const qsizetype whole = header.size() + qsizetype(rowBytes) * src.height(); whole < kLeastC44Reads)
        header.insert(3, QByteArray(kLeastC44Reads - whole, ' '));
    return writeRows(path, header,
                     src.height(), rowBytes, [&](int y, uchar *dst) {
                         if (direct) {
                             const QRgb *px = reinterpret_cast<const QRgb *>(src.constScanLine(y));
                             for (int x = 0; x < width; ++x) {
                                 dst[3 * x] = uchar(qRed(px[x]));
                                 dst[3 * x + 1] = uchar(qGreen(px[x]));
                                 dst[3 * x + 2] = uchar(qBlue(px[x]));
                             }
                         } else {
                             std::copy_n(src.constScanLine(y), rowBytes, dst);
                         }
                     }, why);
}

bool writeTiff(const QString &path, const QList<QImage> &pages, int deflateLevel)
{
    // Written beside the target and renamed when whole: a failed write leaves no
    // half file under the name.
    const QString partial = path + QStringLiteral(".part");
    TiffFile file;
    bool ok = file.open(partial);
    for (const QImage &page : pages) {
        if (!ok)
            break;
        const bool mono = page.depth() == 1;
        const bool grey = !mono && page.format() == QImage::Format_Grayscale8;
        QImage src;
        int rowBytes;
        if (mono) {
            // 1 = black in the file.
            src = page.convertToFormat(QImage::Format_Mono);
            if (qGray(src.color(0)) < qGray(src.color(1)))
                src.invertPixels();
            rowBytes = (src.width() + 7) / 8;
        } else {
            src = page.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            rowBytes = src.width() * (grey ? 1 : 3);
        }
        std::vector<uint8_t> raw(size_t(rowBytes) * size_t(src.height()));
        for (int y = 0; y < src.height(); ++y)
            std::copy_n(src.constScanLine(y), rowBytes, raw.data() + size_t(y) * size_t(rowBytes));
        // One strip a page: the reader inflates it at once.
        const int dpi = qRound(page.dotsPerMeterX() * 0.0254);
        ok = file.beginPage(src.size(), mono ? TiffPixels::Mono : grey ? TiffPixels::Grey : TiffPixels::Rgb, dpi,
                            src.height(), TiffCoding{COMPRESSION_ADOBE_DEFLATE, deflateLevel})
             && file.writeStrip(raw.data(), src.height()) && file.endPage();
    }
    ok = file.close() && ok;
    if (!ok || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

} // namespace morvex
