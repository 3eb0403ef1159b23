// Draws the program's scalable icon at each size, as Qt draws it for a
// window, and keeps the raw pixels (32-bit premultiplied ARGB, this
// machine's byte order) one file per size: the window then takes ready
// pictures at start, neither drawing the SVG nor reading an image format,
// which would load every image plug-in Qt has.
//   render-icon ICON.svg OUT-FOLDER SIZE...
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: render-icon ICON.svg OUT-FOLDER SIZE...\n");
        return 2;
    }
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render-icon: cannot make %s\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QImage picture =
            icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (picture.size() != QSize(size, size)) {
            std::fprintf(stderr, "render-icon: cannot draw %s at %d px (Qt's SVG support, package libqt6svg6?)\n",
                         argv[1], size);
            return 1;
        }
        QFile file(out.filePath(QStringLiteral("%1.argb").arg(size)));
        const auto bytes = qsizetype(size) * size * 4;
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char *>(picture.constBits()), bytes) != bytes) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
