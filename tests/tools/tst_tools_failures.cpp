// The tools' failures as the front-end logs them: the error line carries the
// system's reason, the parameter line names the file. Page images cut short or
// damaged, and pages too large to code, fail with the reader's own words and leave
// an older document as it was. morvex names the DjVuLibre tools the others run.
// And photos that say how they are turned come out turned.

#include "../fakes/TinyDisk.h"
#include "../fakes/UnwritableFolder.h"
#include "imagefiles.h"
#include "toolharness.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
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
    void fullDisk_data();
    void fullDisk();
    void unwritableTemporaryFolder();
    void brokenHelper_data();
    void brokenHelper();
    void longNames_data();
    void longNames();
    void decoderOutOfMemory_data();
    void decoderOutOfMemory();
    void orientationTag_data();
    void orientationTag();
    void damagedImages_data();
    void damagedImages();
    void damagedPageInFileList_data();
    void damagedPageInFileList();
    void pagesTooLarge_data();
    void pagesTooLarge();
    void morvexListsWhatToolsRun_data();
    void morvexListsWhatToolsRun();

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

// The first `share` of a file, or all but its last byte when `share` is 1.
QByteArray cut(const QByteArray &whole, double share)
{
    return whole.left(share >= 1 ? whole.size() - 1 : qsizetype(whole.size() * share));
}

QByteArray patched(QByteArray bytes, qsizetype at, const QByteArray &with)
{
    return bytes.replace(at, with.size(), with);
}

QByteArray little32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray savedByQt(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A Group 4 page whose strip has zeros over its second third: not cut, wrong.
// Zeros are no Group 4 code, and libtiff only warns about them.
QByteArray damagedGroup4(const QString &scratch)
{
    if (!imagefiles::writeGroup4(scratch, 640, 480))
        return {};
    TIFF *t = TIFFOpen(QFile::encodeName(scratch).constData(), "r");
    const uint64_t *offsets = nullptr, *sizes = nullptr;
    const bool found = t && TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    const qsizetype from = found ? qsizetype(offsets[0] + sizes[0] / 3) : 0, length = found ? qsizetype(sizes[0] / 3) : 0;
    if (t)
        TIFFClose(t);
    if (!found)
        return {};
    QByteArray bytes = fileBytes(scratch);
    bytes.replace(from, length, QByteArray(length, '\0'));
    return bytes;
}

// Colour noise: coded, it comes to about 3 bytes a pixel.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    return image;
}

QProcessEnvironment withVariable(const QString &name, const QString &value)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(name, value);
    return env;
}

// The error line, whatever the parameter line names.
bool hasErrorLine(const ToolRun &r, const QString &text)
{
    for (const QString &l : r.err.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1String(ToolMarker::Error)) && l.contains(text))
            return true;
    return false;
}

} // namespace

void TstToolsFailures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(halves(200, 100).save(m_dir.filePath("page.pgm")));
    QVERIFY(noise(200, 160).save(m_dir.filePath("photo.ppm")));
    // Black bars on toned paper that darkens to the right: a page of text and colour.
    QImage mixed(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            mixed.setPixel(x, y, y >= 50 && y < 150 && x >= 40 && x < 260 && x % 6 < 2 ? qRgb(0, 0, 0)
                                                                                      : qRgb(240 - x / 6, 220 - x / 8, 170));
    QVERIFY(mixed.save(m_dir.filePath("mixed.ppm")));
    ToolRun r = runTool("documenttodjvu", {"page.pgm", m_dir.filePath("book.djvu")}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = runTool("documenttodjvu", {"--profile=photo", "photo.ppm", m_dir.filePath("photo.djvu")}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
}

void TstToolsFailures::fullDisk_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args"); // FULL: the full folder
    QTest::addColumn<bool>("temporary");   // the full folder is the temporary one
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parameter"); // empty: a temporary file's
    QTest::newRow("encoder, output") << "documenttodjvu" << QStringList{"--profile=photo", "photo.ppm", "FULL/photo.djvu"}
                                     << false << "Cannot write output file" << "FULL/photo.djvu";
    QTest::newRow("encoder, temporary files") << "documenttodjvu" << QStringList{"--profile=photo", "photo.ppm", "photo.djvu"}
                                              << true << "Cannot write temporary file" << "";
    QTest::newRow("decoder, page images") << "djvudecode" << QStringList{"--output-format=ppm", "photo.djvu", "FULL"}
                                          << false << "Cannot write output file" << "FULL/photo_0001.ppm";
    // djvups itself takes a full disk for success.
    QTest::newRow("decoder, PostScript") << "djvudecode" << QStringList{"--output-format=ps", "photo.djvu", "FULL"}
                                         << false << "Cannot write output file" << "FULL/photo.ps";
}

// A full disk is said as the system says it, not as "Unknown error", and the
// partial file and the temporary folder go. Without the right to mount, a file
// size limit stands in for the full disk: then the reason is "File too large",
// whichever file meets it first.
void TstToolsFailures::fullDisk()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(bool, temporary);
    QFETCH(QString, name);
    QFETCH(QString, parameter);
    QTemporaryDir here;
    for (const char *file : {"photo.ppm", "photo.djvu"})
        QVERIFY(QFile::copy(m_dir.filePath(file), here.filePath(file)));
    const QString full = here.filePath("full");
    QVERIFY(makeFolder(full));
    const TinyDisk disk(full, 16 << 10);
    args.replaceInStrings(QStringLiteral("FULL"), full);
    const auto env = withVariable(QStringLiteral("TMPDIR"), temporary ? full : here.path());
    ToolRun r;
    if (disk.made()) {
        r = runTool(tool, args, here.path(), env);
    } else {
        const FileSizeLimit limit(16 << 10);
        r = runTool(tool, args, here.path(), env);
    }

    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    if (!disk.made()) {
        QVERIFY2(hasErrorLine(r, ": " + reason(EFBIG)), qPrintable(r.err));
        return;
    }
    if (parameter.isEmpty())
        QVERIFY2(hasErrorLine(r, name + ": " + reason(ENOSPC)) && r.err.contains(ToolMarker::Parameter + (" " + full + "/documenttodjvu-")),
                 qPrintable(r.err));
    else
        QVERIFY2(hasFailureLines(r, name + ": " + reason(ENOSPC), parameter.replace(QStringLiteral("FULL"), full)),
                 qPrintable(r.err));
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// A temporary folder that cannot be made says why.
void TstToolsFailures::unwritableTemporaryFolder()
{
    QTemporaryDir here;
    QVERIFY(QFile::copy(m_dir.filePath("page.pgm"), here.filePath("page.pgm")));
    QString tmp = here.filePath("tmp");
    QVERIFY(makeFolder(tmp));
    UnwritableFolder readOnly(tmp);
    QString why = readOnly.reason();
    if (!readOnly.made()) {
        QVERIFY(QFile(here.filePath("plain")).open(QIODevice::WriteOnly));
        tmp = here.filePath("plain/tmp");
        why = reason(ENOTDIR);
    }
    const ToolRun r = runTool("documenttodjvu", {"page.pgm", "page.djvu"}, here.path(), withVariable("TMPDIR", tmp));
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, "Cannot create temporary folder: " + why, tmp), qPrintable(r.err));
    QCOMPARE(entries(here.path()), QStringList{"page.pgm"});
}

void TstToolsFailures::brokenHelper_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QByteArray>("script"); // what the fake helper does
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("said");
    const QByteArray die = "ulimit -c 0\nkill -";
    auto death = [](const char *tool, int signo, const char *name) {
        return QStringLiteral("%1: killed by signal SIG%2 (%3)")
            .arg(QLatin1String(tool), QLatin1String(name), QString::fromLocal8Bit(strsignal(signo)));
    };
    auto killed = [&](int signo, const char *name) {
        return "DjVuLibre tool failed: " + death(name == QByteArray("ABRT") ? "djvups" : "cjb2", signo, name);
    };
    QTest::newRow("cjb2 dies of SIGSEGV") << "cjb2" << die + "SEGV $$" << "page.pgm" << killed(SIGSEGV, "SEGV");
    QTest::newRow("cjb2 dies of SIGKILL") << "cjb2" << die + "KILL $$" << "page.pgm" << killed(SIGKILL, "KILL");
    QTest::newRow("djvups dies of SIGABRT") << "djvups" << die + "ABRT $$" << "book.djvu" << killed(SIGABRT, "ABRT");
    // The listing read into memory, the third way a helper's output goes.
    QTest::newRow("djvudump dies of SIGSEGV") << "djvudump" << die + "SEGV $$" << "book.djvu"
                                              << "Not a DjVu document: " + death("djvudump", SIGSEGV, "SEGV");
    // The text layer of a colour page, coded by cjb2, is read back.
    QTest::newRow("cjb2 writes junk and says it did well") << "cjb2" << QByteArray("for out; do :; done; echo junk > \"$out\"")
                                                           << "mixed.ppm" << "Cannot read temporary file: not a one-page DjVu file";
}

// A DjVuLibre tool that dies of a signal is said to, by the signal's name, not
// taken for one that exited with that number; one whose file cannot be read
// fails the run with the reason.
void TstToolsFailures::brokenHelper()
{
    QFETCH(QString, helper);
    QFETCH(QByteArray, script);
    QFETCH(QString, input);
    QFETCH(QString, said);
    QTemporaryDir here;
    QVERIFY(QFile::copy(m_dir.filePath(input), here.filePath(input)));
    QVERIFY(makeFolder(here.filePath("fake")));
    QFile fake(here.filePath("fake/" + helper));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\n" + script + "\n");
    fake.close();
    QVERIFY(fake.setPermissions(fake.permissions() | QFileDevice::ExeOwner));
    const auto env = withVariable("PATH", here.filePath("fake") + ":" + qEnvironmentVariable("PATH"));

    const bool decoding = helper == QLatin1String("djvups") || helper == QLatin1String("djvudump");
    const QStringList args = decoding ? QStringList{"--output-format=ps", input, "."} : QStringList{input, "out.djvu"};
    const ToolRun r = runTool(decoding ? "djvudecode" : "documenttodjvu", args, here.path(), env);
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasErrorLine(r, said), qPrintable(r.err));
    QCOMPARE(entries(here.path()), QStringList{input});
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

void TstToolsFailures::damagedImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QImage picture = imagefiles::photo(300, 200);
    const QByteArray jpeg = imagefiles::jpeg(picture);
    const QByteArray progressive = imagefiles::jpeg(picture, {false, true});
    const QByteArray gif = imagefiles::gif(picture);
    const QByteArray bmp = savedByQt(picture, "bmp");
    const QByteArray rle = imagefiles::bmpRle8(picture);
    QTemporaryDir scratch;
    QVERIFY(imagefiles::writeGroup4(scratch.filePath("g4.tif"), 640, 480));
    const QByteArray group4 = fileBytes(scratch.filePath("g4.tif"));
    for (const double share : {0.1, 0.5, 0.9, 1.0}) {
        const QString at = share < 1 ? QStringLiteral("cut at %1 %").arg(share * 100) : QStringLiteral("one byte short");
        QTest::addRow("JPEG, %s", qPrintable(at)) << "page.jpg" << cut(jpeg, share) << "Premature end of JPEG file";
        QTest::addRow("progressive JPEG, %s", qPrintable(at)) << "page.jpg" << cut(progressive, share)
                                                               << "Premature end of JPEG file";
        QTest::addRow("GIF, %s", qPrintable(at)) << "page.gif" << cut(gif, share) << "Failed to read from given file";
        QTest::addRow("BMP, %s", qPrintable(at)) << "page.bmp" << cut(bmp, share) << "File cut short";
        QTest::addRow("BMP coded in runs, %s", qPrintable(at)) << "page.bmp" << cut(rle, share) << "File cut short";
    }
    QTest::newRow("Group 4 TIFF, cut at 50 %") << "page.tif" << cut(group4, 0.5) << "";
    QTest::newRow("Group 4 TIFF, strip damaged") << "page.tif" << damagedGroup4(scratch.filePath("d.tif"))
                                                << "Premature EOL at line";
    const qsizetype frame = jpeg.indexOf("\xff\xc0");
    QTest::newRow("JPEG, sample precision damaged") << "page.jpg" << patched(jpeg, frame + 4, "\x09")
                                                   << "Unsupported JPEG data precision 9";
    QTest::newRow("GIF, image separator damaged") << "page.gif" << patched(gif, 13 + 3 * 256, "\x99")
                                                 << "Wrong record type detected";
    QTest::newRow("BMP, header says twice the rows") << "page.bmp" << patched(bmp, 22, little32(400)) << "File cut short";
    QTest::newRow("BMP, pixels said to start past its end") << "page.bmp" << patched(bmp, 10, little32(quint32(bmp.size())))
                                                           << "File cut short";
}

// A scanner or a copy that stopped half-way leaves a file that some readers turn
// into a page grey or white below the cut: the encoder refuses it, in the
// reader's words, and the document of that name stays as it was.
void TstToolsFailures::damagedImages()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir here;
    QVERIFY(!bytes.isEmpty());
    QVERIFY(imagefiles::writeFile(here.filePath(name), bytes));
    QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), here.filePath("page.djvu")));
    const QByteArray older = fileBytes(here.filePath("page.djvu"));

    const ToolRun r = runTool("documenttodjvu", {name, "page.djvu"}, here.path());
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, "Cannot read input image: " + reason, name), qPrintable(r.err));
    // Whatever the library, it gave its reason.
    const QString prefix = QLatin1String(ToolMarker::Error) + ": Cannot read input image: ";
    const QStringList said = r.err.split('\n').filter(prefix);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].size() > prefix.size() + 4, qPrintable(r.err));
    QCOMPARE(fileBytes(here.filePath("page.djvu")), older);
    QStringList left{name, "page.djvu"};
    left.sort();
    QCOMPARE(entries(here.path()), left);
}

void TstToolsFailures::damagedPageInFileList_data()
{
    QTest::addColumn<int>("bad");    // which of three pages
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("JPEG cut short, first") << 0 << "b.jpg" << "Premature end of JPEG file";
    QTest::newRow("GIF cut short, in the middle") << 1 << "b.gif" << "Failed to read from given file";
    QTest::newRow("BMP cut short, last") << 2 << "b.bmp" << "File cut short";
}

// One damaged page among whole ones fails the whole document, named.
void TstToolsFailures::damagedPageInFileList()
{
    QFETCH(int, bad);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir here;
    const QImage picture = imagefiles::photo(300, 200);
    const QByteArray whole = name.endsWith(".jpg") ? imagefiles::jpeg(picture)
                           : name.endsWith(".gif") ? imagefiles::gif(picture)
                                                   : savedByQt(picture, "bmp");
    QStringList names{"a.pgm", "c.pgm", "d.pgm"};
    names[bad] = name;
    for (const QString &n : names)
        QVERIFY(n == name ? imagefiles::writeFile(here.filePath(n), cut(whole, 0.5))
                          : halves(200, 100).save(here.filePath(n)));
    QVERIFY(imagefiles::writeFile(here.filePath("list.txt"), (names.join("\r\n") + "\r\n").toUtf8()));
    QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), here.filePath("book.djvu")));
    const QByteArray older = fileBytes(here.filePath("book.djvu"));

    const ToolRun r = runTool("documenttodjvu", {"--filelist=list.txt", "book.djvu"}, here.path());
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, "Cannot read input image: " + reason, name), qPrintable(r.err));
    QCOMPARE(fileBytes(here.filePath("book.djvu")), older);
    QStringList left = names + QStringList{"list.txt", "book.djvu"};
    left.sort();
    QCOMPARE(entries(here.path()), left);
}

void TstToolsFailures::pagesTooLarge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("addressSpaceMB"); // 0: as the test runs
    QTest::addColumn<QString>("memoryLimit"); // MORVEX_MEMORY_LIMIT
    QTest::addColumn<QString>("failure");     // empty: the page is coded
    const QString side = QStringLiteral("Page too large: %1 x %2 pixels, more than the 32767 pixels a side a DjVu page can have");
    QTest::newRow("65535 x 65535") << QSize(65535, 65535) << 0 << "" << side.arg(65535).arg(65535);
    QTest::newRow("32768 pixels wide") << QSize(32768, 64) << 0 << "" << side.arg(32768).arg(64);
    QTest::newRow("32767 pixels wide") << QSize(32767, 64) << 0 << "" << "";
    QTest::newRow("more memory than the process may have") << QSize(16000, 16000) << 512 << ""
                                                           << "Page too large: 16000 x 16000 pixels need about";
    // The bound set far above what the process has: the allocation itself fails,
    // in a worker thread, and is reported, not left to end the process.
    QTest::newRow("allocation fails in a worker") << QSize(16000, 16000) << 512 << "100000" << "Out of memory";
}

// A page DjVu cannot hold, or one that needs more memory than the encoder may
// take, fails with one line naming the file, its size and the limit; and when
// memory runs out all the same, the page's line says so. The older document
// stays, and nothing is left beside it.
void TstToolsFailures::pagesTooLarge()
{
    QFETCH(QSize, size);
    QFETCH(int, addressSpaceMB);
    QFETCH(QString, memoryLimit);
    QFETCH(QString, failure);
#if defined(__SANITIZE_ADDRESS__)
    if (addressSpaceMB)
        QSKIP("AddressSanitizer reserves terabytes of address space and cannot start under a limit of it");
#endif
    QTemporaryDir here;
    QVERIFY(imagefiles::writeGroup4(here.filePath("page.tif"), size.width(), size.height()));
    QVERIFY(QFileInfo(here.filePath("page.tif")).size() < 200 * 1024);
    QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), here.filePath("page.djvu")));
    const QByteArray older = fileBytes(here.filePath("page.djvu"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("MORVEX_MEMORY_LIMIT");
    if (!memoryLimit.isEmpty())
        env.insert("MORVEX_MEMORY_LIMIT", memoryLimit);
    const rlim_t limit = rlim_t(addressSpaceMB) << 20;
    const auto within = [limit] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_AS, &l);
    };

    const ToolRun r = runTool("documenttodjvu", {"page.tif", "page.djvu"}, here.path(), env,
                              addressSpaceMB ? std::function<void()>(within) : std::function<void()>());
    if (failure.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(dumpPageSizes(dump(here.filePath("page.djvu"))), QList<QSize>{size});
        return;
    }
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(hasFailureLines(r, failure, "page.tif"), qPrintable(r.err));
    QCOMPARE(r.err.count(QLatin1String(ToolMarker::Error)), 1);
    if (failure.startsWith("Page too large") && addressSpaceMB)
        QVERIFY2(r.err.contains(QRegularExpression(" \\d+ MB of memory to code, more than the \\d+ MB a page may take\n")),
                 qPrintable(r.err));
    QCOMPARE(fileBytes(here.filePath("page.djvu")), older);
    QCOMPARE(entries(here.path()), (QStringList{"page.djvu", "page.tif"}));
}

// Each DjVuLibre tool morvex lists is one a tool of ours cannot work without, and
// with only those on the PATH every tool works: a row takes one away, the last
// takes none.
void TstToolsFailures::morvexListsWhatToolsRun_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    const QStringList encode{"page.pgm", "out.djvu"}, read{"--profile=my_300", "page.pgm", "out.djvu"};
    const QStringList images{"--output-format=tif", "book.djvu", "out"}, ps{"--output-format=ps", "book.djvu", "out"};
    QTest::newRow("cjb2") << "cjb2" << "documenttodjvu" << encode;
    QTest::newRow("c44") << "c44" << "documenttodjvu" << encode;
    QTest::newRow("djvm") << "djvm" << "documenttodjvu" << encode;
    QTest::newRow("djvused, for the text layer") << "djvused" << "documenttodjvu" << read;
    QTest::newRow("djvudump") << "djvudump" << "djvudecode" << images;
    QTest::newRow("djvups, for PostScript") << "djvups" << "djvudecode" << ps;
    QTest::newRow("none: the text layer") << "" << "documenttodjvu" << read;
    QTest::newRow("none: PostScript") << "" << "djvudecode" << ps;
}

void TstToolsFailures::morvexListsWhatToolsRun()
{
    QFETCH(QString, missing);
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    const QString morvex = QFileInfo(toolPath("../morvex")).absoluteFilePath();
    auto listed = [&](const QProcessEnvironment &env, int *exitCode) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(morvex, {});
        const bool ran = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit;
        *exitCode = ran ? p.exitCode() : -1;
        QMap<QString, QString> tools; // name: where, or "(not found)"
        static const QRegularExpression line(QStringLiteral("^DjVuLibre: (\\S+) (.+)$"));
        for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (const auto m = line.match(l); m.hasMatch())
                tools.insert(m.captured(1), m.captured(2));
        return tools;
    };
    int exitCode = -1;
    const QMap<QString, QString> all = listed(QProcessEnvironment::systemEnvironment(), &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(QStringList(all.keys()), (QStringList{"c44", "cjb2", "djvm", "djvudump", "djvups", "djvused"}));

    QTemporaryDir here;
    const QDir d(here.path());
    QVERIFY(d.mkdir("bin"));
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.key() != missing)
            QVERIFY(QFile::link(it.value(), d.filePath("bin/" + it.key())));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", d.filePath("bin"));
    env.insert("XDG_CONFIG_HOME", d.filePath("config")); // the shipped profile, which reads text
    const QMap<QString, QString> left = listed(env, &exitCode);
    QCOMPARE(exitCode, missing.isEmpty() ? 0 : 1);
    if (!missing.isEmpty())
        QCOMPARE(left.value(missing), QStringLiteral("(not found)"));

    QVERIFY(QFile::copy(m_dir.filePath("page.pgm"), d.filePath("page.pgm")));
    QVERIFY(QFile::copy(m_dir.filePath("book.djvu"), d.filePath("book.djvu")));
    const ToolRun r = runTool(tool, args, here.path(), env);
    if (missing.isEmpty()) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(hasFailureLines(r, QStringLiteral("DjVuLibre tool not found"), missing), qPrintable(r.err));
    }
}

QTEST_GUILESS_MAIN(TstToolsFailures)
#include "tst_tools_failures.moc"
