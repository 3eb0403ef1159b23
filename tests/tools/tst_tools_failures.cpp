// The tools' failures as the front-end logs them: the error line carries the
// system's reason, the parameter line names the file. morvex names the DjVuLibre
// tools the others run. And photos that say how they are turned come out turned.

#include "../fakes/UnwritableFolder.h"
#include "toolharness.h"

#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

class TstToolsFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unwritableOutputFolder_data();
    void unwritableOutputFolder();
    void longNames_data();
    void longNames();
    void orientationTag_data();
    void orientationTag();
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
