#include "pagewriter.h"
#include "raster.h"

#include <QFile>
#include <QImageWriter>

namespace morvex {

bool writePnmImage(const QString &path, const QImage &image)
{
    QImage src = image;
    const bool mono = src.depth() == 1;
    const bool grey = !mono && src.format() == QImage::Format_Grayscale8;
    if (mono) {
        src = src.convertToFormat(QImage::Format_Mono);
        // PBM's 1 is black, whichever way round the colour table is.
        if (qGray(src.color(0)) < qGray(src.color(1)))
            src.invertPixels();
    } else if (!grey) {
        src = src.convertToFormat(QImage::Format_RGB888);
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray head = mono ? QStringLiteral("P4\n%1 %2\n").arg(src.width()).arg(src.height()).toLatin1()
                                 : QStringLiteral("%1\n%2 %3\n255\n").arg(grey ? "P5" : "P6").arg(src.width()).arg(src.height()).toLatin1();
    const qint64 rowBytes = mono ? (src.width() + 7) / 8 : qint64(src.width()) * (grey ? 1 : 3);
    if (f.write(head) != head.size())
        return false;
    for (int y = 0; y < src.height(); ++y)
        if (f.write(reinterpret_cast<const char *>(src.constScanLine(y)), rowBytes) != rowBytes)
            return false;
    return f.flush();
}

bool writePage(const QImage &image, const QString &path, const QString &format)
{
    if (format == QLatin1String("tif"))
        // Level 6 would take longer than decoding the page; level 1 files are ~15% larger.
        return writeTiff(path, {image}, 1);
    if (format == QLatin1String("pnm") || format == QLatin1String("ppm") || format == QLatin1String("pgm")
        || format == QLatin1String("pbm"))
        return writePnmImage(path, image);
    QImage out = image;
    QByteArray qtFormat = format.toLatin1();
    if (format == QLatin1String("jpg")) {
        qtFormat = "jpeg";
        if (out.depth() == 1)
            out = out.convertToFormat(QImage::Format_Grayscale8);
    }
    QImageWriter writer(path, qtFormat);
    if (qtFormat == "jpeg")
        writer.setQuality(90);
    return writer.write(out);
}

} // namespace morvex
