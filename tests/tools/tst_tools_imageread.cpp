// The encoder's own readers give a whole file exactly the page Qt's readers gave
// it (pixels, resolution, orientation), and know its size and format from the
// header alone.

#include "imagefiles.h"
#include "imageread.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace imagefiles;

namespace {
// The reason a read gave, or nothing when it gave a result.
template<typename T>
QString why(const std::variant<T, QString> &read)
{
    // get_if gives null when the variant holds the result, so this returns an empty string on
    // success and the reader's reason on failure, for QVERIFY2's message.
    const QString *reason = std::get_if<QString>(&read);
    return reason ? *reason : QString();
}
} // namespace

class TstToolsImageRead : public QObject
{
    Q_OBJECT

private slots:
    void wholeFilesReadAsQtReadsThem_data();
    void wholeFilesReadAsQtReadsThem();
};

void TstToolsImageRead::wholeFilesReadAsQtReadsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(61, 37);
    // A one-channel copy of the same picture, so the grey JPEG row covers a file with a single
    // component.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QTest::newRow("JPEG, colour, dots per inch") << "p.jpg" << jpeg(picture);
    QTest::newRow("JPEG, grey") << "p.jpg" << jpeg(grey);
    QTest::newRow("JPEG, progressive") << "p.jpg" << jpeg(picture, {false, true});
    QTest::newRow("JPEG, CMYK") << "p.jpg" << jpeg(picture, {true});
    QTest::newRow("JPEG, dots per centimetre") << "p.jpg" << jpeg(picture, {false, false, 2, 118});
    QTest::newRow("JPEG, no density") << "p.jpg" << jpeg(picture, {false, false, 0, 1});
    // One row for each of the eight EXIF orientation values, so each rotation and mirroring is
    // checked against what Qt produces with auto-transform on.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("JPEG, EXIF orientation %d", o) << "p.jpg" << jpeg(picture, {false, false, 1, 200, o});
    // A JPEG with a BMP suffix: both readers must still give the same image, so the type has to
    // come from the bytes and not the name.
    QTest::newRow("JPEG, named .bmp") << "p.bmp" << jpeg(picture);
    QTest::newRow("GIF") << "p.gif" << gif(picture);
    QTest::newRow("BMP, run-length coded") << "p.bmp" << bmpRle8(picture);
    for (const char *format : {"jpeg", "bmp"}) {
        QByteArray b;
        QBuffer buffer(&b);
        buffer.open(QIODevice::WriteOnly);
        QImage dense = picture;
        // Different densities on the two axes (23622 and 11811 dots per metre, about 600 and 300
        // dpi), so a reader that swapped or merged X and Y fails the density compares.
        dense.setDotsPerMeterX(23622);
        dense.setDotsPerMeterY(11811);
        // A failing QVERIFY here stops the data function, so no row is added with an empty buffer.
        QVERIFY(dense.save(&buffer, format));
        QTest::addRow("written by Qt, %s", format) << (QStringLiteral("p.") + format) << b;
    }
}

void TstToolsImageRead::wholeFilesReadAsQtReadsThem()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(writeFile(path, bytes));
    QImageReader reader(path);
    // Qt applies the EXIF orientation, so the reference is the page as it should be shown.
    reader.setAutoTransform(true);
    const QImage want = reader.read();
    QVERIFY2(!want.isNull(), qPrintable(reader.errorString()));

    const auto read = morvex::readPage(path, 0);
    QVERIFY2(std::holds_alternative<QImage>(read), qPrintable(why(read)));
    const QImage got = std::get<QImage>(read);
    // Size, format and densities are compared one by one before the whole image, so a mismatch
    // reports which property differs.
    QCOMPARE(got.size(), want.size());
    QCOMPARE(got.format(), want.format());
    QCOMPARE(got.dotsPerMeterX(), want.dotsPerMeterX());
    QCOMPARE(got.dotsPerMeterY(), want.dotsPerMeterY());
    QCOMPARE(got, want);

    const auto shapes = morvex::pageShapes(path);
    QVERIFY2(std::holds_alternative<QList<morvex::PageShape>>(shapes), qPrintable(why(shapes)));
    const QList<morvex::PageShape> found = std::get<QList<morvex::PageShape>>(shapes);
    // Every file here holds a single image, so exactly one shape must be found, and it must match
    // the oriented size.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].size, want.size());
}

QTEST_GUILESS_MAIN(TstToolsImageRead)
#include "tst_tools_imageread.moc"
