// djvudecode run as a process over a small three-page document made by the encoder.

#include "pagepainter.h"
#include "rasterfiles.h"
#include "toolharness.h"

#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

using namespace morvex::fixtures;

// Drives djvudecode over documents made by the encoder in initTestCase, and over reference
// documents under kDocs. It compares the pixels against ddjvu and checks the error lines, exit
// codes and files left behind.
class TstToolsDecoder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void pageRangeAndResolution_data();
    void pageRangeAndResolution();
    void geometry_data();
    void geometry();
    void tobitonalThreshold_data();
    void tobitonalThreshold();
    void postscript();
    void postscriptColours_data();
    void postscriptColours();
    void errors_data();
    void errors();
    void matchesDdjvu_data();
    void matchesDdjvu();
    void damaged_data();
    void damaged();
    void damagedPageAmongGood_data();
    void damagedPageAmongGood();
    void unopenable_data();
    void unopenable();

private:
    QTemporaryDir m_dir;
    QString m_book; // 3 pages at 100 dpi: bitonal, grey, colour, each its own size
    // Pixel size of each page of m_book, in page order. Page p is m_sizes[p - 1], and the expected
    // output sizes are scaled from it.
    QList<QSize> m_sizes;
    QString m_longBook; // 7 pages at 100 dpi, the three kinds in turn
};

void TstToolsDecoder::initTestCase()
{
    QList<QImage> pages;
    for (int i = 0; i < 3; ++i) {
        // PageKind(i) takes i = 0, 1 and 2 through the three kinds in turn. The width term grows
        // by 10 per page, so the pages differ in size. geometry() checks that the third page comes
        // out at 276x157.
        const DrawnPage d = drawPage({PageKind(i), 100, 50.0 + 10 * i, 40, i + 1, true});
        pages << d.page;
        m_sizes << d.page.size();
    }
    QVERIFY(morvex::writeTiff(m_dir.filePath("book.tif"), pages));
    // "%1" in the name: it must reach the output names untouched.
    m_book = m_dir.filePath("книга %1 с именем.djvu");
    // The tool runs in m_dir, so the relative "book.tif" resolves there; m_book is already
    // absolute.
    const ToolRun r = runTool("documenttodjvu", {"--profile=scan100", "book.tif", m_book}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(pageCount(m_book), 3);

    QList<QImage> more;
    for (int i = 0; i < 7; ++i)
        more << drawPage({PageKind(i % 3), 100, 40, 30, i + 10, true}).page;
    QVERIFY(morvex::writeTiff(m_dir.filePath("long.tif"), more));
    m_longBook = m_dir.filePath("long.djvu");
    const ToolRun made = runTool("documenttodjvu", {"--profile=scan100", "long.tif", m_longBook}, m_dir.path());
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    QCOMPARE(pageCount(m_longBook), 7);
}

void TstToolsDecoder::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<int>>("depths"); // per page, 0: any
    // A depth of 0 skips the check. pbm must give 1 bit on every page, pgm 8 and ppm 32. tif and
    // pnm only pin the bitonal page to 1 bit, and jpg only pins the colour page to 32.
    QTest::newRow("tif") << "tif" << QList<int>{1, 0, 0};
    QTest::newRow("jpg") << "jpg" << QList<int>{0, 0, 32};
    QTest::newRow("bmp") << "bmp" << QList<int>{0, 0, 0};
    QTest::newRow("pnm") << "pnm" << QList<int>{1, 0, 0};
    QTest::newRow("ppm") << "ppm" << QList<int>{32, 32, 32};
    QTest::newRow("pgm") << "pgm" << QList<int>{8, 8, 8};
    QTest::newRow("pbm") << "pbm" << QList<int>{1, 1, 1};
}

void TstToolsDecoder::formats()
{
    QFETCH(QString, format);
    QFETCH(QList<int>, depths);
    QTemporaryDir out;
    // The folder does not exist yet and its name is not ASCII, so the tool must create it and
    // handle the name.
    const QString outDir = out.filePath("новая папка"); // created by the tool
    // "--dpi=" with an empty value must be accepted as no resolution given. The book is passed by
    // its bare file name, resolved against the working directory m_dir.
    const ToolRun r = runTool("djvudecode", {"--verbose", "--output-format=" + format, "--dpi=", QFileInfo(m_book).fileName(), outDir}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList expected;
    for (int p = 1; p <= 3; ++p)
        expected << QStringLiteral("книга %1 с именем_") + QStringLiteral("%1.").arg(p, 4, 10, QLatin1Char('0')) + format;
    QCOMPARE(entries(outDir), expected);
    for (int p = 0; p < 3; ++p) {
        QImageReader reader(QDir(outDir).filePath(expected[p]));
        const QImage img = reader.read();
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(img.size(), m_sizes[p]);
        if (depths[p])
            QCOMPARE(img.depth(), depths[p]);
    }
    // expected[2] is the colour page.
    if (format == QLatin1String("tif")) { // a colour page: TIFF with Deflate compression
        QFile f(QDir(outDir).filePath(expected[2]));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The first bytes are the TIFF byte-order mark: "II" for little-endian, otherwise
        // big-endian. u16 and u32 read at a byte offset in that order.
        QVERIFY(bytes.startsWith("II*") || bytes.startsWith("MM\0*"));
        const bool le = bytes.startsWith("II");
        auto u16 = [&](qsizetype at) { return le ? qFromLittleEndian<quint16>(bytes.constData() + at) : qFromBigEndian<quint16>(bytes.constData() + at); };
        auto u32 = [&](qsizetype at) { return le ? qFromLittleEndian<quint32>(bytes.constData() + at) : qFromBigEndian<quint32>(bytes.constData() + at); };
        // Offset 4 of a TIFF header holds the offset of the first image file directory.
        const quint32 ifd = u32(4);
        int compression = 0;
        // A directory is a 2-byte entry count followed by 12-byte entries: tag, type, count,
        // value. Tag 259 is Compression. Its short value sits at the start of the value field, 8
        // bytes into the entry. Codes 8 and 32946 are the two Deflate codes.
        for (int i = 0; i < u16(ifd); ++i)
            if (u16(ifd + 2 + 12 * i) == 259)
                compression = u16(ifd + 2 + 12 * i + 8);
        QVERIFY2(compression == 8 || compression == 32946, qPrintable(QString::number(compression)));
    }
}

void TstToolsDecoder::pageRangeAndResolution_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("dpi");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<double>("scale");
    // The book was made at 100 dpi, so scale is dpi / 100. For example, 50 dpi halves page 3's
    // 276x157 to about 138x79. An empty dpi keeps the native size.
    QTest::newRow("one page") << "2" << "100" << QList<int>{2} << 1.0;
    QTest::newRow("span") << "2-3" << "50" << QList<int>{2, 3} << 0.5;
    QTest::newRow("list") << "1,3" << "200" << QList<int>{1, 3} << 2.0;
    QTest::newRow("open end") << "2-" << "" << QList<int>{2, 3} << 1.0;
    QTest::newRow("no range") << "" << "" << QList<int>{1, 2, 3} << 1.0;
}

void TstToolsDecoder::pageRangeAndResolution()
{
    QFETCH(QString, range);
    QFETCH(QString, dpi);
    QFETCH(QList<int>, pages);
    QFETCH(double, scale);
    QTemporaryDir out;
    // When dpi is empty this passes "--dpi=", which must mean native resolution, as in formats.
    QStringList args{"--output-format=pgm", "--dpi=" + dpi};
    if (!range.isEmpty())
        args << "--page-range=" + range;
    const ToolRun r = runTool("djvudecode", args + QStringList{m_book, out.path()}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList expected;
    for (int p : pages)
        expected << QStringLiteral("книга %1 с именем_") + QStringLiteral("%1.pgm").arg(p, 4, 10, QLatin1Char('0'));
    QCOMPARE(entries(out.path()), expected);
    for (int i = 0; i < pages.size(); ++i) {
        const QSize size = QImage(out.filePath(expected[i])).size();
        // QSize * double rounds each side, and the tool may round the other way. For example, 157
        // * 0.5 = 78.5 gives 79 here, but 78 would also be right, hence the one-pixel tolerance.
        const QSize want = m_sizes[pages[i] - 1] * scale;
        QVERIFY2(qAbs(size.width() - want.width()) <= 1 && qAbs(size.height() - want.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }
}

void TstToolsDecoder::geometry_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size"); // of page 3 (70x40 mm at 100 dpi: 276x157)
    // 90 and 270 degrees swap the sides, giving 157x276. 50%x200% gives 138x314. 50% then 90
    // degrees gives 138x79, turned to 79x138. 25% at 200 dpi is 25% of 552x314, again 138x79.
    QTest::newRow("rotate 90 tif") << QStringList{"--rotate=90"} << "tif" << QSize(157, 276);
    QTest::newRow("rotate 270 jpg") << QStringList{"--rotate=270"} << "jpg" << QSize(157, 276);
    QTest::newRow("rotate 180 bmp") << QStringList{"--rotate=180"} << "bmp" << QSize(276, 157);
    QTest::newRow("resize") << QStringList{"--resize=50%x200%"} << "ppm" << QSize(138, 314);
    QTest::newRow("resize and rotate") << QStringList{"--resize=50%x50%", "--rotate=90"} << "pnm" << QSize(79, 138);
    QTest::newRow("resize at 200 dpi") << QStringList{"--resize=25%x25%", "--dpi=200"} << "pgm" << QSize(138, 79);
    QTest::newRow("togray") << QStringList{"--togray"} << "tif" << QSize(276, 157);
}

void TstToolsDecoder::geometry()
{
    QFETCH(QStringList, options);
    QFETCH(QString, format);
    QFETCH(QSize, size);
    // Guards the fixture size that every expected size in geometry_data was worked out from.
    QCOMPARE(m_sizes[2], QSize(276, 157));
    QTemporaryDir out;
    const ToolRun r = runTool("djvudecode", QStringList{"--output-format=" + format, "--page-range=3"} + options + QStringList{m_book, out.path()}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString file = out.filePath(QStringLiteral("книга %1 с именем_0003.") + format);
    QCOMPARE(entries(out.path()), QStringList{QFileInfo(file).fileName()});
    const QImage img(file);
    QCOMPARE(img.size(), size);
    // For --togray only the colour and depth are checked. The size was already compared above.
    if (options.contains("--togray")) {
        QVERIFY(img.allGray());
        QCOMPARE(img.depth(), 8);
        return;
    }
    // Rotation is clockwise: the picture's dark subject, in the lower left of the
    // upright page, ends up in the upper left after 90 degrees.
    const QImage upright = render(m_book, 3).convertToFormat(QImage::Format_RGB32);
    // The reference is scaled to the size before rotation, so for 90 or 270 degrees it takes the
    // transposed size. It is then turned by the option's angle; mid(9) drops the nine characters
    // of "--rotate=". Without a --rotate option the angle is 0.
    const QImage expected = upright.scaled(options.contains("--rotate=90") || options.contains("--rotate=270")
                                               ? size.transposed() : size)
                                .transformed(QTransform().rotate(options.filter("--rotate=").isEmpty() ? 0 : options.filter("--rotate=").first().mid(9).toInt()));
    // The reference is rendered at the book's own resolution, so only rows without --dpi are
    // compared. Above 20 dB allows for resampling and JPEG loss.
    if (options.filter("--dpi").isEmpty())
        QVERIFY2(psnr(expected, img, img.rect()) > 20, qPrintable(QString::number(psnr(expected, img, img.rect()))));
}

void TstToolsDecoder::tobitonalThreshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("paperBlack");
    // The grey page's paper decodes near 226: a threshold above it blackens it.
    QTest::newRow("below paper, pbm") << 200 << "pbm" << false;
    QTest::newRow("above paper, pbm") << 240 << "pbm" << true;
    QTest::newRow("below paper, tif") << 200 << "tif" << false;
    QTest::newRow("above paper, bmp") << 240 << "bmp" << true;
}

void TstToolsDecoder::tobitonalThreshold()
{
    QFETCH(int, threshold);
    QFETCH(QString, format);
    QFETCH(bool, paperBlack);
    QTemporaryDir out;
    // Page 2 is the grey page.
    const ToolRun r = runTool("djvudecode", {"--output-format=" + format, "--page-range=2", QStringLiteral("--tobitonal=%1").arg(threshold), m_book, out.path()}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QImage img(out.filePath("книга %1 с именем_0002." + format));
    QVERIFY(!img.isNull());
    // --tobitonal must give 1-bit pixels in every format, including bmp and tif.
    QCOMPARE(img.depth(), 1);
    const QImage decoded = render(m_book, 2).convertToFormat(QImage::Format_Grayscale8);
    qint64 wrong = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            wrong += (qGray(img.pixel(x, y)) == 0) != (decoded.constScanLine(y)[x] < threshold);
    QCOMPARE(wrong, 0);
    // With a threshold of 240, above the paper's grey of about 226, the paper must turn black.
    // With 200 it must stay white.
    QCOMPARE(qGray(img.pixel(2, 2)) == 0, paperBlack); // a corner is paper
}

void TstToolsDecoder::postscript()
{
    QTemporaryDir out;
    // PostScript gives one file per document, named after its base without a page number, however
    // many pages are chosen.
    const ToolRun r = runTool("djvudecode", {"--output-format=ps", "--dpi=300", "--page-range=1,3", "--togray", m_book, out.path()}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(entries(out.path()), QStringList{"книга %1 с именем.ps"});
    QFile f(out.filePath("книга %1 с именем.ps"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray ps = f.readAll();
    QVERIFY(ps.startsWith("%!PS"));
    // Each page opens with one "%%Page: " comment, so pages 1 and 3 give 2.
    QCOMPARE(ps.count("%%Page: "), 2);
}

void TstToolsDecoder::postscriptColours_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("colour");
    QTest::newRow("as it is") << QStringList{} << true;
    QTest::newRow("--togray") << QStringList{"--togray"} << false;
}

// The colour page as PostScript: drawn in colour unless asked in grey.
void TstToolsDecoder::postscriptColours()
{
    QFETCH(QStringList, options);
    QFETCH(bool, colour);
    QTemporaryDir out;
    // The empty "--dpi=" must be accepted for PostScript too.
    const ToolRun r = runTool("djvudecode", QStringList{"--output-format=ps", "--dpi=", "--page-range=3"} + options
                                                + QStringList{m_book, out.path()}, m_dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QFile f(out.filePath("книга %1 с именем.ps"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray ps = f.readAll();
    QCOMPARE(ps.count("%%Page: "), 1);
    // djvups draws in a CIE space of three components, or of one for grey.
    QCOMPARE(ps.contains("/DjVuColorSpace [ /CIEBasedABC"), colour);
    // The newline right after CIEBasedA keeps this test from also matching "/CIEBasedABC".
    QCOMPARE(ps.contains("/DjVuColorSpace [ /CIEBasedA\n"), !colour);
}

void TstToolsDecoder::errors_data()
{
    QTest::addColumn<QStringList>("args");
    // noTools runs the tool with a PATH that names only m_dir/nobin, so no DjVuLibre program can
    // be found.
    QTest::addColumn<bool>("noTools");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parameter");
    // This is relative to m_dir, which is the working directory of every run in errors().
    const QString book = "книга %1 с именем.djvu";
    // Rows that argument parsing alone can reject expect exit code 2. Rows that need the file
    // system, the document's pages or the DjVuLibre programs expect 1. "page past the end" needs
    // the page count, so it expects 1.
    QTest::newRow("unknown format") << QStringList{"--output-format=png", book, "out"} << false << 2 << "Unknown output format" << "--output-format=png";
    QTest::newRow("bad rotation") << QStringList{"--output-format=tif", "--rotate=45", book, "out"} << false << 2 << "Invalid rotation" << "--rotate=45";
    QTest::newRow("bad range") << QStringList{"--output-format=tif", "--page-range=x", book, "out"} << false << 2 << "Invalid page range" << "--page-range=x";
    QTest::newRow("page past the end") << QStringList{"--output-format=tif", "--page-range=2-4", book, "out"} << false << 1 << "Page out of range" << "--page-range=2-4";
    QTest::newRow("grey and bitonal") << QStringList{"--output-format=tif", "--togray", "--tobitonal=9", book, "out"} << false << 2 << "Conflicting" << "--togray";
    QTest::newRow("missing operand") << QStringList{"--output-format=tif", book} << false << 2 << "Missing operand" << "OUTDIR";
    QTest::newRow("input missing") << QStringList{"--output-format=tif", "нет.djvu", "out"} << false << 1 << "Input file not found" << "нет.djvu";
    QTest::newRow("not djvu") << QStringList{"--output-format=tif", "book.tif", "out"} << false << 1 << "Not a DjVu document" << "book.tif";
    // book.tif is a file, so no folder can be created beneath it.
    QTest::newRow("outdir blocked by a file") << QStringList{"--output-format=tif", book, "book.tif/sub"} << false << 1 << "Cannot create output folder" << "book.tif/sub";
    // The parameter line names djvudump, the first DjVuLibre program the tool fails to find.
    QTest::newRow("DjVuLibre missing") << QStringList{"--output-format=tif", book, "out"} << true << 1 << "DjVuLibre tool not found" << "djvudump";
}

void TstToolsDecoder::errors()
{
    QFETCH(QStringList, args);
    QFETCH(bool, noTools);
    // An earlier result in the output folder stays as it was.
    QDir(m_dir.path()).mkpath("out");
    // The planted file has the very name a successful tif run would write for page 2. It is
    // rewritten for each row because "out" persists in m_dir across rows.
    QFile old(m_dir.filePath("out/книга %1 с именем_0002.tif"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (noTools)
        env.insert("PATH", m_dir.filePath("nobin"));
    const ToolRun r = runTool("djvudecode", args, m_dir.path(), env);
    QTEST(r.exitCode, "exitCode");
    QFETCH(QString, name);
    QFETCH(QString, parameter);
    // There must be an error line carrying the row's name, followed by a parameter line carrying
    // the row's parameter.
    QVERIFY2(hasFailureLines(r, name, parameter), qPrintable(r.err));
    // After the failure, "out" must still hold only the planted file, with its contents as before.
    QCOMPARE(entries(m_dir.filePath("out")), QStringList{"книга %1 с именем_0002.tif"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier"));
    old.close();
}

namespace {

// The reference documents come from DjVuLibre's documentation folder. matchesDdjvu, damaged and
// damagedPageAmongGood read them from here.
const QString kDocs = QStringLiteral("/usr/share/doc/libdjvulibre-dev/");

// What ddjvu itself writes for one page, read back.
QImage ddjvuPage(const QString &djvu, int page, const QString &format, const QString &dpi, const QString &out)
{
    // -scale takes a resolution in dpi. An empty dpi leaves it out, so ddjvu draws at the
    // document's own resolution.
    QStringList args{"-format=" + format, QStringLiteral("-page=%1").arg(page)};
    if (!dpi.isEmpty())
        args << "-scale=" + dpi;
    QProcess p;
    p.start(QStringLiteral("ddjvu"), args + QStringList{djvu, out});
    // The exit status is not looked at. The caller checks the returned image for null instead.
    p.waitForFinished(-1);
    return QImage(out);
}

// The first pixel that differs, or an empty string.
QString firstDifference(const QImage &a, const QImage &b)
{
    // A size mismatch is reported on its own, before any pixel is compared.
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    // Both images are converted to RGB32, so a 1-bit image and an 8-bit one with the same black
    // and white pixels compare equal.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row))
                return QStringLiteral("pixel %1,%2: %3 against %4").arg(col).arg(row).arg(x.pixel(col, row), 0, 16).arg(y.pixel(col, row), 0, 16);
    return {};
}

// Damages the first image or shape chunk of page `page` of a bundled document (0: of
// its first shared component): "zeroed start", "flipped bytes", or "cut chunk", whose
// stated length leaves most of it outside.
bool damage(QByteArray &djvu, int page, const QString &how)
{
    // IFF chunk lengths are big-endian 32-bit numbers stored after the 4-byte chunk id.
    auto u32 = [&](qsizetype at) { return qsizetype(qFromBigEndian<quint32>(djvu.constData() + at)); };
    int seen = 0;
    // The scan starts at 16, past the 4-byte "AT&T" and the outer FORM's id, length and kind. Each
    // step skips an 8-byte header, the data and one pad byte when the length is odd. For example,
    // length 5 at offset 16 leads to 16 + 8 + 5 + 1 = 30.
    for (qsizetype at = 16; at + 12 <= djvu.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
        const QByteArray kind = djvu.mid(at + 8, 4);
        // With page > 0, ++seen runs only for FORM:DJVU chunks, because the || stops early on any
        // other kind. So the page-th DJVU form is the one taken. With page 0 the first FORM:DJVI
        // is taken.
        if (djvu.mid(at, 4) != "FORM" || (page ? kind != "DJVU" || ++seen < page : kind != "DJVI"))
            continue;
        // end is where this form's data stops. Its inner chunks begin after its 4-byte kind, at at
        // + 12.
        const qsizetype end = at + 8 + u32(at + 4);
        for (qsizetype c = at + 12; c + 8 <= end; c += 8 + u32(c + 4) + (u32(c + 4) & 1)) {
            const qsizetype size = u32(c + 4);
            // Only shape (Sjbz), shared dictionary (Djbz) and background (BG44, BGjp) chunks
            // qualify. They must hold at least 16 bytes, so zeroing 16 of them stays inside the
            // chunk.
            if (!QByteArrayList{"Sjbz", "Djbz", "BG44", "BGjp"}.contains(djvu.mid(c, 4)) || size < 16)
                continue;
            if (how == QLatin1String("zeroed start")) {
                djvu.replace(c + 8, 16, QByteArray(16, '\0'));
            } else if (how == QLatin1String("flipped bytes")) {
                // Every data byte of the chunk is inverted, but its header is left intact.
                for (qsizetype i = c + 8; i < c + 8 + size; ++i)
                    djvu[i] = char(~djvu[i]);
            } else {
                // Only the length field changes, to 4. The chunk's bytes stay in place, so what
                // follows the first four of them stands where the next chunk header is looked for.
                qToBigEndian<quint32>(4, djvu.data() + c + 4);
            }
            // Only the first qualifying chunk of the chosen form is damaged.
            return true;
        }
        // The chosen form held no qualifying chunk, so nothing was changed. The caller's QVERIFY
        // then fails.
        return false;
    }
    return false;
}

bool breakPage(QByteArray &djvu, int page)
{
    // damaged() only ever needs the zeroed start, so this fixes the way.
    return damage(djvu, page, QStringLiteral("zeroed start"));
}

// The error lines of a tool's run, by the parameter line that follows each.
QMap<QString, QString> failureLines(const ToolRun &r)
{
    QMap<QString, QString> lines;
    const QStringList err = r.err.split(QLatin1Char('\n'));
    // An error line counts only when a parameter line directly follows it. The key is the
    // parameter line minus the marker and the one separator after it; for example, "broken.djvu
    // (page 4)". QMap::insert keeps the last error line for a repeated key.
    for (qsizetype i = 0; i + 1 < err.size(); ++i)
        if (err[i].startsWith(QLatin1String(ToolMarker::Error)) && err[i + 1].startsWith(QLatin1String(ToolMarker::Parameter)))
            lines.insert(err[i + 1].mid(qsizetype(qstrlen(ToolMarker::Parameter)) + 1), err[i]);
    return lines;
}

// `text` is all of `must` and any of `may`, each once, in any order, one blank apart.
bool madeOf(QString text, const QStringList &must, const QStringList &may)
{
    // Each piece found is cut out of text once, at its first occurrence. Only the blanks between
    // the pieces may remain. For example, must {"A."}, may {"B."} and text "B. A." leave " ",
    // which matches one blank for two parts, so the text passes.
    qsizetype parts = 0;
    for (const QString &m : must + may) {
        const qsizetype at = text.indexOf(m);
        if (at < 0 && must.contains(m))
            return false;
        if (at >= 0) {
            text.remove(at, m.size());
            ++parts;
        }
    }
    return text == QString(parts - 1, QLatin1Char(' '));
}

} // namespace

void TstToolsDecoder::matchesDdjvu_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("dpi");
    QTest::addColumn<QString>("ddjvuFormat"); // the ddjvu output holding the same pixels
    // The Russian book: a bitonal title page, then pages with colour; the format
    // description: bitonal pages at 300 dpi, page 5 with a background.
    QTest::newRow("tif, bitonal and colour, 150 dpi") << "djvulibre-book-ru.djvu" << "1-2" << QList<int>{1, 2} << "tif" << "150" << "pnm";
    // An empty dpi asks both tools for full resolution.
    QTest::newRow("pnm, bitonal at full size") << "djvu3spec.djvu" << "1,3" << QList<int>{1, 3} << "pnm" << "" << "pnm";
    QTest::newRow("pgm, 100 dpi") << "djvu3spec.djvu" << "5" << QList<int>{5} << "pgm" << "100" << "pgm";
    QTest::newRow("ppm, 100 dpi") << "djvulibre-book-ru.djvu" << "2" << QList<int>{2} << "ppm" << "100" << "ppm";
    QTest::newRow("pbm, 150 dpi") << "djvulibre-book-ru.djvu" << "2,1" << QList<int>{2, 1} << "pbm" << "150" << "pbm";
    QTest::newRow("bmp, 75 dpi") << "djvu3spec.djvu" << "4-5" << QList<int>{4, 5} << "bmp" << "75" << "pnm";
    // Pages whose backgrounds the library draws differently near the edge of a
    // band rendered without enough rows around it.
    QTest::newRow("tif, backgrounds across band edges, 150 dpi") << "djvu3spec.djvu" << "48,56" << QList<int>{48, 56} << "tif" << "150" << "pnm";
}

void TstToolsDecoder::matchesDdjvu()
{
    QFETCH(QString, book);
    QFETCH(QString, range);
    QFETCH(QList<int>, pages);
    QFETCH(QString, format);
    QFETCH(QString, dpi);
    QFETCH(QString, ddjvuFormat);
    const QString path = kDocs + book;
    QVERIFY2(QFileInfo::exists(path), qPrintable(path + ": scripts/install-deps installs libdjvulibre-dev"));
    QTemporaryDir out;
    // The run uses out as its working folder and writes into "pages", which the tool must create.
    // --verbose makes it print the progress lines compared at the end.
    const ToolRun r = runTool("djvudecode", {"--verbose", "--output-format=" + format, "--dpi=" + dpi, "--page-range=" + range, path, out.filePath("pages")}, out.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList progress;
    for (int p : pages) {
        // completeBaseName turns "djvu3spec.djvu" into "djvu3spec", so page 5 in pgm is
        // "djvu3spec_0005.pgm".
        const QString name = QFileInfo(book).completeBaseName() + QStringLiteral("_%1.").arg(p, 4, 10, QLatin1Char('0')) + format;
        progress << QStringLiteral("page %1 -> %2").arg(p).arg(out.filePath("pages/" + name));
        const QImage ours(out.filePath("pages/" + name));
        QVERIFY2(!ours.isNull(), qPrintable(name));
        // Every page's ddjvu image goes to the same file in out, so each page's file replaces the
        // last.
        const QImage theirs = ddjvuPage(path, p, ddjvuFormat, dpi, out.filePath("ddjvu." + ddjvuFormat));
        QVERIFY(!theirs.isNull());
        const QString differs = firstDifference(ours, theirs);
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("page %1: ").arg(p) + differs));
        if (format == QLatin1String("tif") || format == QLatin1String("bmp")) {
            // firstDifference has already required equal widths, so want is the requested dpi
            // itself. dotsPerMeterX * 0.0254 converts back to dpi, and the tolerance below 1
            // covers rounding to whole dots per metre.
            const double want = dpi.toDouble() * theirs.width() / ours.width();
            QVERIFY2(qAbs(ours.dotsPerMeterX() * 0.0254 - want) < 1, qPrintable(QString::number(ours.dotsPerMeterX() * 0.0254)));
        }
    }
    // For the "2,1" row this expects page 2's line before page 1's, following the order of the
    // range.
    QCOMPARE(r.outLines(), progress); // in page order, whichever worker finished first
}

void TstToolsDecoder::damaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("broken chunk") << "broken chunk";
}

void TstToolsDecoder::damaged()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    QString source = kDocs + "djvulibre-book-ru.djvu";
    QByteArray bytes;
    if (damage == QLatin1String("truncated")) {
        QFile f(source);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(source));
        // Only the first two fifths of the file are kept. For a 100000-byte file that is 40000
        // bytes, so the later pages lose their data.
        bytes = f.readAll().left(f.size() * 2 / 5);
    } else {
        source = m_book;
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        // Page 2 is m_book's grey page.
        QVERIFY(breakPage(bytes, 2));
    }
    QFile broken(dir.filePath("broken.djvu"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(bytes);
    broken.close();

    const ToolRun r = runTool("djvudecode", {"--verbose", "--output-format=pgm", "--dpi=30", "broken.djvu", "out"}, dir.path());
    QCOMPARE(r.exitCode, 1);
    // The page count comes from the sound document, so pages that are cut away entirely are still
    // checked.
    const int count = pageCount(source);
    QList<int> written, failed;
    for (int p = 1; p <= count; ++p) {
        const QString name = QStringLiteral("broken_%1.pgm").arg(p, 4, 10, QLatin1Char('0'));
        const bool there = QFileInfo::exists(dir.filePath("out/" + name));
        const bool reported = hasFailureLines(r, "DjVuLibre could not decode the page", QStringLiteral("broken.djvu (page %1)").arg(p));
        // Each page must be either written or reported, never both and never neither.
        QVERIFY2(there != reported, qPrintable(QStringLiteral("page %1: written %2, reported %3\n").arg(p).arg(there).arg(reported) + r.err));
        (there ? written : failed) << p;
        if (there) // a page that decodes is the page ddjvu gives from the sound document
            QCOMPARE(firstDifference(QImage(dir.filePath("out/" + name)), ddjvuPage(source, p, "pgm", "30", dir.filePath("ddjvu.pgm"))), QString());
    }
    if (damage == QLatin1String("truncated")) {
        QVERIFY(!written.isEmpty() && !failed.isEmpty());
        // All written pages must come before all failed pages.
        QVERIFY2(written.last() < failed.first(), "only the pages past the cut fail");
    } else {
        QCOMPARE(failed, QList<int>{2});
    }
    QCOMPARE(entries(dir.filePath("out")).size(), written.size()); // no partial file left behind
    QStringList progress;
    for (int p : written)
        progress << QStringLiteral("page %1 -> %2").arg(p).arg(dir.filePath(QStringLiteral("out/broken_%1.pgm").arg(p, 4, 10, QLatin1Char('0'))));
    QCOMPARE(r.outLines(), progress);
    // Exactly one error line per failed page, and none for anything else.
    QCOMPARE(r.err.count(QLatin1String(ToolMarker::Error)), failed.size());
}

void TstToolsDecoder::damagedPageAmongGood_data()
{
    QTest::addColumn<QString>("book"); // empty: the encoder's seven pages
    QTest::addColumn<int>("component"); // the page damaged; 0: the first shared component
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("workers");
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<QStringList>("must"); // the library's words on each failing page
    QTest::addColumn<QStringList>("may");
    // This is the library's text for a zeroed start. It is required for a broken page, but only
    // allowed for the dictionary row, where its timing is not fixed.
    const QString noStart = QStringLiteral("[1-15411] Corrupted file: No start record.");
    QTest::newRow("bitonal page, start zeroed, 2 workers")
        << QString() << 4 << "zeroed start" << 1 << 7 << 2 << QList<int>{4} << QStringList{noStart} << QStringList{};
    QTest::newRow("grey page, bytes flipped, 3 workers")
        << QString() << 2 << "flipped bytes" << 1 << 7 << 3 << QList<int>{2}
        << QStringList{"[1-15332] (IWPixmap::decode_chunk) Chunk does not bear expected serial number."} << QStringList{};
    QTest::newRow("colour page, chunk cut, 2 workers")
        << QString() << 3 << "cut chunk" << 1 << 7 << 2 << QList<int>{3}
        << QStringList{"[1-15108] Corrupted IFF file (Illegal chunk id).", "Unexpected End Of File."} << QStringList{};
    // Its pages 1 to 20 take their letters from the first shared dictionary. Each of
    // them fails with what the library says of the page; what it says of the
    // dictionary, decoded on a thread of its own, may come after the page is done.
    QTest::newRow("shared dictionary, start zeroed, 3 workers")
        << "djvulibre-book-en.djvu" << 0 << "zeroed start" << 17 << 24 << 3 << QList<int>{17, 18, 19, 20}
        << QStringList{"[1-15410] JB2 data requires a shape dictionary."} << QStringList{noStart};
}

// A damaged page fails with what the library says of it and nothing else; the others
// are decoded. A damaged page's late word once landed now and then on the page its
// worker decoded next, or was lost and the page failed without its reason: the same
// document, many times.
void TstToolsDecoder::damagedPageAmongGood()
{
    QFETCH(QString, book);
    QFETCH(int, component);
    QFETCH(QString, how);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, workers);
    QFETCH(QList<int>, failing);
    QFETCH(QStringList, must);
    QFETCH(QStringList, may);
    const QString source = book.isEmpty() ? m_longBook : kDocs + book;
    QFile sound(source);
    QVERIFY2(sound.open(QIODevice::ReadOnly), qPrintable(source));
    QByteArray bytes = sound.readAll();
    QVERIFY(damage(bytes, component, how));
    QTemporaryDir dir;
    QFile broken(dir.filePath("broken.djvu"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(bytes);
    broken.close();
    // ddjvu fails the same pages and draws the others.
    for (int p = first; p <= last; ++p) {
        QProcess ddjvu;
        ddjvu.setWorkingDirectory(dir.path());
        ddjvu.start(QStringLiteral("ddjvu"), {"-format=pgm", "-scale=30", QStringLiteral("-page=%1").arg(p), "broken.djvu",
                                             QStringLiteral("ddjvu_%1.pgm").arg(p)});
        QVERIFY(ddjvu.waitForFinished(-1));
        // ddjvu must fail exactly the pages in failing. Its images of the other pages stay in dir
        // as the references compared below.
        QCOMPARE(ddjvu.exitCode() != 0, failing.contains(p));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The row's worker count is passed to the tool through MORVEX_WORKERS.
    env.insert("MORVEX_WORKERS", QString::number(workers));
    const QString rejected = QLatin1String(ToolMarker::Error) + ": DjVuLibre could not decode the page: ";
    const QString range = QStringLiteral("--page-range=%1-%2").arg(first).arg(last);
    // Twenty runs, each into a fresh folder, so a wrong page or message that turns up only now and
    // then can show.
    for (int run = 0; run < 20; ++run) {
        QTemporaryDir out;
        const ToolRun r = runTool("djvudecode", {"--output-format=pgm", "--dpi=30", range, "broken.djvu", out.path()}, dir.path(), env);
        const QString context = QStringLiteral("run %1\n").arg(run) + r.err;
        QVERIFY2(r.exitCode == 1, qPrintable(context));
        const QMap<QString, QString> failures = failureLines(r);
        // Two lines a failing page, and nothing else: no sanitizer's report either.
        QVERIFY2(failures.size() == failing.size() && r.err.count(QLatin1Char('\n')) == 2 * failing.size(), qPrintable(context));
        for (int p = first; p <= last; ++p) {
            const QString page = out.filePath(QStringLiteral("broken_%1.pgm").arg(p, 4, 10, QLatin1Char('0')));
            // The value is empty when no error was reported for this page.
            const QString line = failures.value(QStringLiteral("broken.djvu (page %1)").arg(p));
            if (!failing.contains(p)) {
                QVERIFY2(line.isEmpty() && QFileInfo::exists(page), qPrintable(QStringLiteral("page %1, ").arg(p) + context));
                const QString differs = firstDifference(QImage(page), QImage(dir.filePath(QStringLiteral("ddjvu_%1.pgm").arg(p))));
                QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("page %1, run %2: ").arg(p).arg(run) + differs));
                continue;
            }
            QVERIFY2(!QFileInfo::exists(page), qPrintable(page));
            // After the prefix, the text must consist of every "must" message and possibly the
            // "may" ones, each once and separated by single blanks.
            QVERIFY2(line.startsWith(rejected) && madeOf(line.mid(rejected.size()), must, may),
                     qPrintable(QStringLiteral("page %1, ").arg(p) + context));
        }
        QCOMPARE(entries(out.path()).size(), last - first + 1 - failing.size()); // no partial file left behind
    }
}

void TstToolsDecoder::unopenable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why"); // the library's words, which it gives after saying the opening failed
    QTest::newRow("empty file") << QByteArray() << "Unexpected End Of File.";
    // Sixteen bytes: "AT&T", then a FORM whose stated length of 4 holds only its kind, DJVU. The
    // length is given explicitly because the data contains zero bytes.
    QTest::newRow("empty page") << QByteArray("AT&TFORM\0\0\0\x04" "DJVU", 16) << "[1-12420] The requested input is not a DjVu File.";
}

// djvudump takes both files for DjVu; the library refuses them, its reason comes
// after its verdict, and the decoder waits for it before it ends.
void TstToolsDecoder::unopenable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QFile file(dir.filePath("broken.djvu"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Ten runs, because the reason arrives only after the verdict, and the full text must appear
    // every time.
    for (int run = 0; run < 10; ++run) {
        const ToolRun r = runTool("djvudecode", {"--output-format=tif", "broken.djvu", "out"}, dir.path());
        QCOMPARE(r.exitCode, 1);
        // Standard error must be exactly the two lines, with the library's reason after "Not a
        // DjVu document: ".
        QCOMPARE(r.err, QLatin1String(ToolMarker::Error) + ": Not a DjVu document: " + why + "\n"
                            + QLatin1String(ToolMarker::Parameter) + " broken.djvu\n");
        // A document that cannot be opened must leave no output folder behind.
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }
}

QTEST_MAIN(TstToolsDecoder)
#include "tst_tools_decoder.moc"
