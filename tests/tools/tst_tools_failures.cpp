// The tools' failures as the front-end logs them: the error line carries the
// system's reason, the parameter line names the file. And photos that say how
// they are turned come out turned.

#include "../fakes/UnwritableFolder.h"
#include "toolharness.h"

#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

class TstToolsFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unwritableOutputFolder_data();
    void unwritableOutputFolder();
    void longNames_data();
    void longNames();
    void decoderOutOfMemory_data();
    void decoderOutOfMemory();
    void orientationTag_data();
    void orientationTag();

private:
    QTemporaryDir m_dir;
};

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool makeFolder(const QString &path)
{
    return QDir().mkpath(path);
}

// A page split in a dark left half and a light right half.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

} // namespace

void TstToolsFailures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(halves(200, 100).save(m_dir.filePath("page.pgm")));
    const ToolRun r = runTool("documenttodjvu", {"page.pgm", m_dir.filePath("book.djvu")}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
}

void TstToolsFailures::unwritableOutputFolder_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("output"); // below the output folder; empty: the folder itself
    QTest::newRow("encoder") << "documenttodjvu" << QStringList{} << "page.djvu";
    QTest::newRow("decoder, images") << "djvudecode" << QStringList{"--output-format=tif", "--dpi="} << QString();
    QTest::newRow("decoder, PostScript") << "djvudecode" << QStringList{"--output-format=ps", "--dpi="} << QString();
}

// Nothing is written and the log learns why: "Read-only file system" when the
// tests may mount, "Permission denied" for a user; root that may not mount
// gets a folder under a file, "Not a directory".
void TstToolsFailures::unwritableOutputFolder()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, options);
    QFETCH(QString, output);
    QTemporaryDir here;
    QVERIFY(QFile::copy(m_dir.filePath("page.pgm"), here.filePath("page.pgm")));
    QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), here.filePath("book.djvu")));
    QVERIFY(makeFolder(here.filePath("out")));
    UnwritableFolder readOnly(here.filePath("out"));
    QString folder = here.filePath("out");
    QString why = readOnly.reason();
    if (!readOnly.made()) {
        QVERIFY(QFile(here.filePath("plain")).open(QIODevice::WriteOnly));
        folder = here.filePath("plain/out");
        why = reason(ENOTDIR);
    }
    const bool decoding = tool == QLatin1String("djvudecode");
    const QStringList args = options + QStringList{decoding ? "book.djvu" : "page.pgm",
                                                   output.isEmpty() ? folder : folder + "/" + output};
    const ToolRun r = runTool(tool, args, here.path());

    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QString name = QStringLiteral("Cannot write output file");
    QString parameter = args.last();
    if (decoding && readOnly.made())
        parameter = folder + (options.first().endsWith("ps") ? "/book.ps" : "/book_0001.tif");
    if (decoding && !readOnly.made())
        name = QStringLiteral("Cannot create output folder");
    QVERIFY2(hasFailureLines(r, name + ": " + why, parameter), qPrintable(r.err));
    if (readOnly.made())
        QCOMPARE(entries(folder), QStringList{});
}

void TstToolsFailures::longNames_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("nameBytes"); // of the file the tool writes
    QTest::addColumn<bool>("written");
    // The file system takes 255 bytes a name.
    QTest::newRow("encoder, name at the limit") << "documenttodjvu" << 255 << true;
    QTest::newRow("encoder, name over the limit") << "documenttodjvu" << 300 << false;
    QTest::newRow("decoder, page name at the limit") << "djvudecode" << 255 << true;
    QTest::newRow("decoder, page name over the limit") << "djvudecode" << 256 << false;
}

// A name the file system takes is written, however long; one it refuses
// fails with its reason, and nothing is left behind.
void TstToolsFailures::longNames()
{
    QFETCH(QString, tool);
    QFETCH(int, nameBytes);
    QFETCH(bool, written);
    QTemporaryDir here;
    QVERIFY(QFile::copy(m_dir.filePath("page.pgm"), here.filePath("page.pgm")));
    QVERIFY(makeFolder(here.filePath("out")));
    const QString out = here.filePath("out");

    QStringList args;
    QString target;
    if (tool == QLatin1String("documenttodjvu")) {
        target = out + "/" + QString(nameBytes - 5, 'x') + ".djvu";
        args = {"page.pgm", target};
    } else {
        // The page is named after the document: stem, "_0001", ".tif".
        const QString stem(nameBytes - 9, 'y');
        const QString book = stem + ".djvu";
        QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), here.filePath(book)));
        target = out + "/" + stem + "_0001.tif";
        args = {"--output-format=tif", "--dpi=", book, out};
    }
    const ToolRun r = runTool(tool, args, here.path());
    if (written) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(entries(out), QStringList{QFileInfo(target).fileName()});
        return;
    }
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, "Cannot write output file: " + reason(ENAMETOOLONG), target), qPrintable(r.err));
    QCOMPARE(entries(out), QStringList{});
}

void TstToolsFailures::decoderOutOfMemory_data()
{
    QTest::addColumn<QStringList>("options");
    // A 400-pixel square page at 25 dpi: at 2400 dpi it comes to 38400 pixels a side,
    // 1.4 GiB in grey; at 300 dpi to 4800, 22 MiB, and ten times that to 2.1 GiB.
    QTest::newRow("rendering, jpg") << QStringList{"--output-format=jpg", "--dpi=2400"};
    QTest::newRow("resizing, tif") << QStringList{"--output-format=tif", "--dpi=300", "--resize=1000%x1000%"};
    QTest::newRow("resizing, bmp") << QStringList{"--output-format=bmp", "--dpi=300", "--resize=1000%x1000%"};
    QTest::newRow("resizing, pnm") << QStringList{"--output-format=pnm", "--dpi=300", "--resize=1000%x1000%"};
}

// A page that needs more memory than there is fails with the system's words for it,
// and no page, empty or not, is left behind.
void TstToolsFailures::decoderOutOfMemory()
{
    QFETCH(QStringList, options);
    QTemporaryDir here;
    QImage ink(400, 400, QImage::Format_Mono);
    ink.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    ink.fill(0);
    for (int y = 40; y < 360; ++y)
        for (int x = 40; x < 360; ++x)
            ink.setPixel(x, y, (x / 20 + y / 20) % 2);
    QVERIFY(ink.save(here.filePath("big.pbm")));
    QProcess cjb2;
    cjb2.start(QStringLiteral("cjb2"), {"-dpi", "25", here.filePath("big.pbm"), here.filePath("big.djvu")});
    QVERIFY(cjb2.waitForFinished(-1) && cjb2.exitCode() == 0);

    // A gibibyte of address space, or under the address sanitizer, which needs far
    // more, no single allocation above it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":allocator_may_return_null=1:max_allocation_size_mb=1024");
    std::function<void()> limit = [] {
        const rlimit gib{rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &gib);
    };
#if defined(__SANITIZE_ADDRESS__)
    limit = nullptr;
#endif
    const ToolRun r = runTool("djvudecode", options + QStringList{"big.djvu", "out"}, here.path(), env, limit);
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, "Cannot decode the page: " + reason(ENOMEM), "big.djvu (page 1)"), qPrintable(r.err));
    QCOMPARE(entries(here.filePath("out")), QStringList{});
}

void TstToolsFailures::orientationTag_data()
{
    QTest::addColumn<QString>("photo");
    QTest::newRow("JPEG, EXIF orientation") << "photo-rotate90.jpg";
    QTest::newRow("TIFF, orientation tag") << "rotate90.tif";
}

// A landscape photo whose tag says "turn it a quarter to the right" is a
// portrait page, its dark left half on top, as every viewer shows it.
void TstToolsFailures::orientationTag()
{
    QFETCH(QString, photo);
    QTemporaryDir here;
    const QString path = here.filePath(photo);
    if (photo.endsWith(".jpg")) {
        // Made once with a tool: Qt writes no EXIF.
        QVERIFY(QFile::copy(QFINDTESTDATA("data/" + photo), path));
    } else {
        QImageWriter writer(path, "tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY2(writer.write(halves(64, 32)), qPrintable(writer.errorString()));
    }
    QImageReader stored(path);
    QCOMPARE(stored.size(), QSize(64, 32));
    QCOMPARE(stored.transformation(), QImageIOHandler::TransformationRotate90);

    const ToolRun r = runTool("documenttodjvu", {photo, "page.djvu"}, here.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QImage page = render(here.filePath("page.djvu")).convertToFormat(QImage::Format_Grayscale8);
    QVERIFY(!page.isNull());
    QCOMPARE(page.width() * 2, page.height());
    const auto level = [&](double x, double y) {
        return qGray(page.pixel(int(x * page.width()), int(y * page.height())));
    };
    QVERIFY2(level(0.5, 0.25) < 64 && level(0.5, 0.75) > 192,
             qPrintable(QStringLiteral("top %1, bottom %2").arg(level(0.5, 0.25)).arg(level(0.5, 0.75))));
}

QTEST_GUILESS_MAIN(TstToolsFailures)
#include "tst_tools_failures.moc"
