/*
 * Builds the application icon from raw square pictures in the :/icon resource folder, each named
 * by its side length with an .argb extension. The sizes come from the file names, are sorted
 * ascending, and each picture that passes the size check becomes one pixmap of the icon.
 */
#include "app/AppIcon.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QResource>

#include <algorithm>

QIcon appIcon()
{
    const QDir pictures(QStringLiteral(":/icon"));
    QList<int> sizes;
    for (const QString &name : pictures.entryList(QDir::Files))
        sizes << name.section('.', 0, 0).toInt();
    // Smallest first, as X has always been given them.
    std::sort(sizes.begin(), sizes.end());
    QIcon icon;
    for (const int size : sizes) {
        const QByteArray pixels =
            QResource(pictures.filePath(QStringLiteral("%1.argb").arg(size))).uncompressedData();
        // Premultiplied ARGB32 takes 4 bytes a pixel, so a 16-pixel picture must hold exactly 1024
        // bytes; any other length is skipped.
        if (pixels.size() != qsizetype(size) * size * 4)
            continue;
        // The image only points into `pixels`, so it is turned into a pixmap before `pixels` goes
        // out of scope.
        const QImage picture(reinterpret_cast<const uchar *>(pixels.constData()), size, size,
                             QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}
