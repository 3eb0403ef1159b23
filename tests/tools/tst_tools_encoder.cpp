// documenttodjvu run as the front-end runs it: argv list, input folder as working
// folder, stdout and stderr read apart.

#include "cleanup.h"
#include "halftone.h"
#include "inkcolour.h"
#include "pagepainter.h"
#include "run/PageProgress.h"
#include "pixels.h"
#include "rasterfiles.h"
#include "shapes.h"
#include "threshold.h"
#include "tiffread.h"
#include "toolharness.h"

#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

#include <tiffio.h>

using namespace morvex::fixtures;
// Registers PageKind with Qt's meta-type system so that QTest::addColumn<PageKind> and QFETCH can
// carry it in data rows.
Q_DECLARE_METATYPE(morvex::fixtures::PageKind)

namespace {

// Small pages keep the suite quick; 100 dpi still has readable glyphs.
DrawnPage smallPage(PageKind kind, int seed = 1, double widthMm = 120, double heightMm = 90, int dpi = 100)
{
    // Widths and heights are in millimetres and the resolution in dots per inch, so a seed and a
    // kind are all most tests need to vary.
    return drawPage({kind, dpi, widthMm, heightMm, seed, true});
}

bool savePage(const QImage &page, const QString &path)
{
    if (path.endsWith(QLatin1String(".tif")) || path.endsWith(QLatin1String(".tiff")))
        return morvex::writeTiff(path, {page});
    const QString suffix = QFileInfo(path).suffix().toLower();
    QImage img = page;
    // A .pbm file holds one bit per pixel, so the page is thresholded to mono first;
    // ThresholdDither makes each pixel plain black or white instead of dithering grey areas.
    if (suffix == QLatin1String("pbm"))
        img = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // A .pgm file holds grey, so colour pages are reduced to luminance here. Any test that saves a
    // colour kind as .pgm therefore hands the tool a grey page.
    if (suffix == QLatin1String("pgm"))
        img = page.convertToFormat(QImage::Format_Grayscale8);
    // Maps the suffix to a Qt format name: "pnm" becomes "ppm", "jpg" becomes "jpeg", and any
    // other suffix, such as "bmp", is passed lower-cased as it is.
    const QByteArray format = suffix == QLatin1String("pnm") ? "ppm" : suffix == QLatin1String("jpg") ? "jpeg" : suffix.toLatin1();
    // JPEG files, whose suffix begins with 'j' (jpg and jpeg), are written at quality 95. Every
    // other format gets -1, Qt's default.
    return img.save(path, format.constData(), suffix.startsWith('j') ? 95 : -1);
}

// Each helper runs djvuDump on the file again, so two of them on one document dump it twice.
// chunkIds keeps only the JB2 and IW44 layer chunks, so the tests compare just the layers that
// were coded.
QStringList chunkIds(const QString &djvu) { return dumpChunkIds(djvuDump(djvu), {"Sjbz", "FG44", "BG44"}); }
QList<QSize> pageSizes(const QString &djvu) { return dumpPageSizes(djvuDump(djvu)); }
int declaredDpi(const QString &djvu) { return dumpDpi(djvuDump(djvu)); }

// The front-end's own page counter, fed the captured stdout a line at a time
// from where a run starts it.
struct Progress {
    // total starts at -1, so a run that never reports its page count fails the QCOMPARE against
    // the expected pages. done starts at 1, and verboseMarkers requires it to stay at 1 for as
    // long as counting is true.
    int total = -1, done = 1;
    bool counting = true;
    // PageProgress::count takes a list of lines, so each line is wrapped in a one-element list.
    // The three fields are updated in place, and the test reads them after every line.
    void feed(const QString &line) { PageProgress::count(QStringList{line}, counting, total, done); }
};

// A scanner's page: light falling off towards the right edge, as under a lid left
// ajar, and optics that soften every edge over about two pixels.
QImage scanned(const QImage &page, double drop)
{
    // The blur reads only from src and writes only to out, so smoothed values never feed into the
    // neighbours that come after them.
    const QImage src = page.convertToFormat(QImage::Format_RGB32);
    QImage out = src;
    // The loops skip the outermost row and column on each side, so that one-pixel frame keeps the
    // source pixels with no blur and no fall-off.
    for (int y = 1; y + 1 < out.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 1; x + 1 < out.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The weights form the 1-2-1 by 1-2-1 kernel: 4 corners times 1, 4 edges times
                    // 2 and the centre 4, which sum to 16.
                    const int wgt = (dx ? 1 : 2) * (dy ? 1 : 2);
                    const QRgb c = src.pixel(x + dx, y + dy);
                    r += wgt * qRed(c);
                    g += wgt * qGreen(c);
                    b += wgt * qBlue(c);
                }
            // Dividing by 16 normalises the kernel. The first factor dims the page linearly from
            // left to right: with drop 0.3, a paper pixel of 245 in the middle column comes out
            // near 245 × 0.85 ≈ 208, and near 172 at the right edge.
            const double f = (1.0 - drop * x / out.width()) / 16;
            line[x] = qRgb(int(r * f), int(g * f), int(b * f));
        }
    }
    out.setDotsPerMeterX(page.dotsPerMeterX());
    out.setDotsPerMeterY(page.dotsPerMeterY());
    // Grey inputs come back grey, so a grey page written to TIFF stays a one-sample grey page.
    return page.format() == QImage::Format_Grayscale8 ? out.convertToFormat(QImage::Format_Grayscale8) : out;
}

// Mean luminance of `img` over the solid cores of the glyphs of `clean`.
double coreLuminance(const QImage &img, const QImage &clean)
{
    // Both images are converted to 8-bit grey so that the scan lines below can be read as one byte
    // per pixel.
    const QImage g = img.convertToFormat(QImage::Format_Grayscale8), c = clean.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    qint64 n = 0;
    for (int y = 1; y + 1 < c.height(); ++y) {
        const uchar *u = c.constScanLine(y - 1), *m = c.constScanLine(y), *d = c.constScanLine(y + 1);
        for (int x = 1; x + 1 < c.width(); ++x)
            if (m[x] < 40 && m[x - 1] < 40 && m[x + 1] < 40 && u[x] < 40 && d[x] < 40) {
                sum += g.constScanLine(y)[x];
                ++n;
            }
    }
    // Returns -1 when the clean page has no core pixel at all; textOnTonedPaper rejects that with
    // scanCore >= 0.
    return n ? sum / double(n) : -1;
}

// Ink in `img` (binarised at 128) where `clean` has none, as a share of clean's ink.
double extraInk(const QImage &img, const QImage &clean, const QRect &area)
{
    const QImage g = img.convertToFormat(QImage::Format_Grayscale8), c = clean.convertToFormat(QImage::Format_Grayscale8);
    qint64 ink = 0, extra = 0;
    // The loops run from top() to bottom() and from left() to right() inclusive, so area must lie
    // inside both images.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool want = c.constScanLine(y)[x] < 128, got = g.constScanLine(y)[x] < 128;
            ink += want;
            // Only ink added where the clean page is paper is counted; ink lost from strokes is
            // not. Example: 1000 clean ink pixels and 80 new dark pixels beside them give 0.08.
            extra += got && !want;
        }
    // Returns -1 when the area holds no clean ink, which the caller's extra >= 0 check rejects.
    return ink ? double(extra) / double(ink) : -1;
}

} // namespace

// QtTest runs each private slot as a test; a slot named with a _data suffix supplies the rows that
// the slot of the same base name runs once each.
class TstToolsEncoder : public QObject {
    Q_OBJECT
private slots:
    void profileFamilies_data();
    void profileFamilies();
    void qualityOrder_data();
    void qualityOrder();
    void inputFormats_data();
    void inputFormats();
    void multiPageTiff();
    void fileListWithCyrillicNames();
    void verboseMarkers_data();
    void verboseMarkers();
    void workerCountDoesNotChangeTheDocument();
    void errors_data();
    void errors();
    void textOnTonedPaper_data();
    void textOnTonedPaper();
    void greyPictureOnBitonalProfile();
    void thresholdFollowsPaperAndInk();
    void inkColourFromGlyphCores();
    void inkColourByGlyph();
    void photoEdgeWithoutHalo_data();
    void photoEdgeWithoutHalo();
    void tiffPagesReadDirectly_data();
    void tiffPagesReadDirectly();
    void edgeNoise_data();
    void edgeNoise();
    void halftoneKeepsTone();
    void repeatedLetters_data();
    void repeatedLetters();
};

// Each row gives the page kind, the tool's options, the layer chunks expected in the output, the
// dpi it should declare and how to judge the decoded page. In these rows the expected dpi is the
// number a profile name ends with, or 100, the drawn page's own resolution, when it ends with
// none.
void TstToolsEncoder::profileFamilies_data()
{
    QTest::addColumn<PageKind>("kind");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("check"); // text, picture, inverted
    const QStringList jb2{"Sjbz"}, mixed{"BG44", "FG44", "Sjbz"}, iw44{"BG44"};
    QTest::newRow("bitonal page, bitonal") << PageKind::Bitonal << QStringList{"--profile=bitonal300"} << jb2 << 300 << "text";
    QTest::newRow("bitonal page, scan") << PageKind::Bitonal << QStringList{"--profile=scan300"} << jb2 << 300 << "text";
    QTest::newRow("grey page, bitonal") << PageKind::GreyText << QStringList{"--profile=bitonal300"} << jb2 << 300 << "text";
    QTest::newRow("fast") << PageKind::GreyText << QStringList{"--profile=fast300"} << jb2 << 300 << "text";
    QTest::newRow("fine-text") << PageKind::GreyText << QStringList{"--profile=fine-text300"} << jb2 << 300 << "text";
    QTest::newRow("clean") << PageKind::GreyText << QStringList{"--profile=clean"} << jb2 << 100 << "text";
    QTest::newRow("invert") << PageKind::Bitonal << QStringList{"--profile=invert300"} << jb2 << 300 << "inverted";
    QTest::newRow("fine-invert") << PageKind::GreyText << QStringList{"--profile=fine-invert300"} << jb2 << 300 << "inverted";
    QTest::newRow("photo") << PageKind::ColourPicture << QStringList{"--profile=photo300"} << iw44 << 300 << "picture";
    QTest::newRow("scan, grey") << PageKind::GreyText << QStringList{"--profile=scan300"} << mixed << 300 << "text";
    QTest::newRow("scan, colour") << PageKind::ColourPicture << QStringList{"--profile=scan"} << mixed << 100 << "picture";
    QTest::newRow("no profile") << PageKind::ColourPicture << QStringList{} << mixed << 100 << "text";
    QTest::newRow("draw") << PageKind::GreyText << QStringList{"--profile=draw300"} << mixed << 300 << "text";
    QTest::newRow("manuscript") << PageKind::GreyText << QStringList{"--profile=manuscript300"} << mixed << 300 << "text";
    QTest::newRow("map") << PageKind::ColourPicture << QStringList{"--profile=map300"} << mixed << 300 << "text";
    QTest::newRow("aggressive") << PageKind::ColourPicture << QStringList{"--profile=aggressive300"} << mixed << 300 << "text";
    QTest::newRow("very-aggressive") << PageKind::GreyText << QStringList{"--profile=very-aggressive300"} << mixed << 300 << "text";
    QTest::newRow("escan-jp-200") << PageKind::GreyText << QStringList{"--profile=escan-jp-200"} << mixed << 200 << "text";
    QTest::newRow("-fine300") << PageKind::ColourPicture << QStringList{"--profile=-fine300"} << mixed << 300 << "picture";
    QTest::newRow("my_100") << PageKind::ColourPicture << QStringList{"--profile=my_100"} << mixed << 100 << "text";
    // The empty check skips every pixel comparison: only the chunks, the dpi, the page size and
    // the folder contents are checked for a colour picture forced into a single bitonal layer.
    QTest::newRow("jb2 bitonal") << PageKind::ColourPicture << QStringList{"--profile=scan300", "--jb2-format=bitonal"} << jb2 << 300 << "";
    QTest::newRow("jb2 color") << PageKind::Bitonal << QStringList{"--profile=bitonal300", "--jb2-format=color"} << QStringList{"BG44", "FG44", "Sjbz"} << 300 << "text";
    // With no JB2 layer even a text page is coded as a single IW44 background, so it is judged by
    // PSNR over the picture rather than as text.
    QTest::newRow("jb2 none") << PageKind::GreyText << QStringList{"--profile=scan300", "--jb2-format=none"} << iw44 << 300 << "picture";
}

void TstToolsEncoder::profileFamilies()
{
    QFETCH(PageKind, kind);
    QFETCH(QStringList, options);
    // Only the check column is fetched into a variable; the chunks and dpi columns are read by
    // name through QTEST.
    QFETCH(QString, check);
    QTemporaryDir dir;
    const DrawnPage drawn = smallPage(kind);
    QVERIFY(savePage(drawn.page, dir.filePath("page.tif")));
    // The input is passed by a relative name and the tool runs in the temporary folder, so input
    // names are resolved against the working folder; the output path is absolute.
    const ToolRun r = runTool("documenttodjvu", options + QStringList{"page.tif", dir.filePath("page.djvu")}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Without --verbose the tool must write nothing to stdout.
    QVERIFY(r.out.isEmpty());
    QTEST(chunkIds(dir.filePath("page.djvu")), "chunks");
    QTEST(declaredDpi(dir.filePath("page.djvu")), "dpi");

    const QImage decoded = render(dir.filePath("page.djvu"));
    // A mismatched size would make the pixel comparisons that follow meaningless, so it is checked
    // first.
    QCOMPARE(decoded.size(), drawn.page.size());
    if (check == QLatin1String("text")) {
        const double differ = differingShare(decoded, drawn.cleanText, drawn.textArea, drawn.pictureRect);
        QVERIFY2(differ < 0.03, qPrintable(QString::number(differ)));
    } else if (check == QLatin1String("inverted")) {
        // For the inverting profiles the decoded page is inverted back before it is compared with
        // the clean text.
        QImage inverted = decoded.convertToFormat(QImage::Format_Grayscale8);
        inverted.invertPixels();
        const double differ = differingShare(inverted, drawn.cleanText, drawn.textArea, drawn.pictureRect);
        QVERIFY2(differ < 0.03, qPrintable(QString::number(differ)));
    } else if (check == QLatin1String("picture")) {
        // The picture is shrunk by 4 pixels on each side so that its edge, where the text layer
        // and the background meet, does not count in the PSNR.
        const QRect picture = drawn.pictureRect.adjusted(4, 4, -4, -4);
        const double db = psnr(drawn.page, decoded, picture);
        QVERIFY2(db > 26, qPrintable(QString::number(db)));
    }
    // The folder must hold exactly the input and the output, so the tool leaves no working files
    // behind it.
    QCOMPARE(entries(dir.path()), QStringList({"page.djvu", "page.tif"}));
}

void TstToolsEncoder::qualityOrder_data()
{
    QTest::addColumn<PageKind>("kind");
    QTest::addColumn<QString>("profile");
    QTest::newRow("bitonal") << PageKind::Bitonal << "--profile=bitonal300";
    QTest::newRow("mixed grey") << PageKind::GreyText << "--profile=scan300";
    QTest::newRow("mixed colour") << PageKind::ColourPicture << "--profile=scan300";
    QTest::newRow("photo") << PageKind::ColourPicture << "--profile=photo300";
}

void TstToolsEncoder::qualityOrder()
{
    QFETCH(PageKind, kind);
    QFETCH(QString, profile);
    QTemporaryDir dir;
    // A 300 dpi page of 100 by 70 mm with seed 4 gives each quality step enough content for its
    // file size to move.
    const DrawnPage drawn = drawPage({kind, 300, 100, 70, 4, true});
    // The page is saved as .pgm, so savePage turns even the colour rows into grey before the tool
    // sees them.
    QVERIFY(savePage(drawn.page, dir.filePath("page.pgm")));
    // The flags run from most faithful to least; the empty string runs the profile with no quality
    // flag at all.
    const QStringList flags{"--lossless", "--quasilossless", "--conservative", "", "--lossy", "--aggressive"};
    QList<qint64> sizes;
    for (const QString &flag : flags) {
        // Output files are named by index, so q0.djvu is always the lossless run.
        const QString out = dir.filePath(QStringLiteral("q%1.djvu").arg(sizes.size()));
        QStringList args{profile};
        if (!flag.isEmpty())
            args << flag;
        const ToolRun r = runTool("documenttodjvu", args + QStringList{"page.pgm", out}, dir.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        sizes << QFileInfo(out).size();
    }
    // Each step may equal the one before it but never be larger; on failure the message lists all
    // six sizes in order.
    for (int i = 1; i < sizes.size(); ++i)
        QVERIFY2(sizes[i] <= sizes[i - 1], qPrintable(QStringLiteral("%1 after %2: %3").arg(flags[i], flags[i - 1]).arg(
                                                       [&] { QStringList s; for (auto v : sizes) s << QString::number(v); return s.join(' '); }())));
    // The strict check across both ends keeps a tool that ignores every flag, giving six equal
    // sizes, from passing.
    QVERIFY(sizes.last() < sizes.first());
    if (kind == PageKind::Bitonal) { // lossless JB2 gives the page back bit for bit
        const QImage decoded = render(dir.filePath("q0.djvu"));
        // Comparing with the whole page rectangle demands an exact match, 0.0, and not a small
        // share.
        QCOMPARE(differingShare(decoded, drawn.page, drawn.page.rect()), 0.0);
    }
}

void TstToolsEncoder::inputFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PageKind>("kind");
    // The colour formats get the colour page, .pgm gets the grey page and .pbm the bitonal one, so
    // each file carries the kind of content its format can hold.
    for (const char *n : {"p.tif", "p.tiff", "p.jpg", "p.jpeg", "p.bmp", "p.ppm", "p.pnm"})
        QTest::newRow(n) << n << PageKind::ColourPicture;
    QTest::newRow("p.pgm") << "p.pgm" << PageKind::GreyText;
    QTest::newRow("p.pbm") << "p.pbm" << PageKind::Bitonal;
    // savePage's case-sensitive .tif test sends this file through QImage::save, and the tool must
    // still take "P.TIF" as a TIFF.
    QTest::newRow("upper-case suffix") << "P.TIF" << PageKind::Bitonal;
}

void TstToolsEncoder::inputFormats()
{
    QFETCH(QString, name);
    QFETCH(PageKind, kind);
    QTemporaryDir dir;
    // A small 60 by 40 mm page with seed 2 keeps the eight format rows quick.
    const DrawnPage drawn = smallPage(kind, 2, 60, 40);
    QVERIFY(savePage(drawn.page, dir.filePath(name)));
    const ToolRun r = runTool("documenttodjvu", {"--profile=scan100", name, "out.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The document must hold exactly one page, at the drawn page's size.
    QCOMPARE(pageSizes(dir.filePath("out.djvu")), QList<QSize>{drawn.page.size()});
    const double differ = differingShare(render(dir.filePath("out.djvu")), drawn.cleanText, drawn.textArea, drawn.pictureRect);
    QVERIFY2(differ < 0.04, qPrintable(QString::number(differ)));
}

void TstToolsEncoder::multiPageTiff()
{
    QTemporaryDir dir;
    // Three kinds at three widths, 50, 60 and 70 mm, let the page-size list below show that the
    // pages kept their order.
    const QList<QImage> pages{smallPage(PageKind::Bitonal, 1, 50, 40).page, smallPage(PageKind::GreyText, 2, 60, 40).page,
                              smallPage(PageKind::ColourPicture, 3, 70, 40).page};
    QVERIFY(morvex::writeTiff(dir.filePath("book.tif"), pages));
    const ToolRun r = runTool("documenttodjvu", {"--profile=scan100", "book.tif", "book.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // All pages of the single TIFF must reach the document, one DjVu page per TIFF page.
    QCOMPARE(pageCount(dir.filePath("book.djvu")), 3);
    QCOMPARE(pageSizes(dir.filePath("book.djvu")), (QList<QSize>{pages[0].size(), pages[1].size(), pages[2].size()}));
}

void TstToolsEncoder::fileListWithCyrillicNames()
{
    QTemporaryDir dir;
    // The subfolder's name has a space and non-ASCII letters, like the page names, so paths are
    // tested both in names and in folders.
    QDir(dir.path()).mkpath("сканы 2024");
    const QStringList names{"Страница один.tif", "b.pgm", "сканы 2024/третья страница.jpg"};
    QList<QSize> sizes;
    for (int i = 0; i < names.size(); ++i) {
        // PageKind(i) casts the indexes 0, 1 and 2 to kinds, and the widths grow 40, 50, 60 mm, so
        // the pages can be told apart by size.
        const DrawnPage drawn = smallPage(PageKind(i), i + 1, 40 + 10 * i, 40);
        QVERIFY(savePage(drawn.page, dir.filePath(names[i])));
        sizes << drawn.page.size();
    }
    // BOM, CR LF, blank lines: as a Windows editor would leave it.
    QFile list(dir.filePath("Flist.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The last name sits in a subfolder, so relative names in the list are resolved against the
    // working folder, and blank lines, including trailing ones, must be skipped.
    list.write("\xEF\xBB\xBF" + names[0].toUtf8() + "\r\n\r\n" + names[1].toUtf8() + "\r\n" + names[2].toUtf8() + "\r\n\r\n");
    list.close();
    // The output folder exists beforehand; the tool is only expected to write into it.
    QDir(dir.path()).mkpath("вывод");
    const QString out = dir.filePath("вывод/мой документ.djvu");
    // The file list stands in for input names, so the output path is the only operand.
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=scan100", "--lossless", "--jb2-format=color",
                                                 "--filelist=Flist.txt", out}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(pageCount(out), 3);
    QCOMPARE(pageSizes(out), sizes);
    // The output folder must hold only the finished document, with no working files beside it.
    QCOMPARE(entries(dir.filePath("вывод")), QStringList{"мой документ.djvu"});
}

void TstToolsEncoder::verboseMarkers_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("workers");
    // The worker count is a string because it is passed through an environment variable.
    QTest::newRow("one page") << 1 << "1";
    QTest::newRow("three pages, one worker") << 3 << "1";
    QTest::newRow("five pages, two workers") << 5 << "2";
}

void TstToolsEncoder::verboseMarkers()
{
    QFETCH(int, pages);
    QFETCH(QString, workers);
    QTemporaryDir dir;
    QList<QImage> images;
    for (int i = 0; i < pages; ++i)
        images << smallPage(PageKind(i % 3), i, 40, 30).page;
    QVERIFY(morvex::writeTiff(dir.filePath("in.tif"), images));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // MORVEX_WORKERS sets the worker count through the environment, while
    // workerCountDoesNotChangeTheDocument uses the --workers option.
    env.insert("MORVEX_WORKERS", workers);
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=scan100", "in.tif", "out.djvu"}, dir.path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    Progress progress;
    // fullAt is the first line at which the counter shows every page done; lastFinish is the last
    // line that finished a page, and finishes counts those lines.
    int fullAt = -1, lastFinish = -1, finishes = 0;
    const QStringList lines = r.outLines();
    for (int i = 0; i < lines.size(); ++i) {
        const bool wasCounting = progress.counting;
        const int doneBefore = progress.done;
        progress.feed(lines[i]);
        // A line finishes a page when counting ends on it, or when done grows after counting has
        // ended. With three pages this must happen on exactly three lines.
        if (!progress.counting && (wasCounting || progress.done != doneBefore)) {
            ++finishes;
            lastFinish = i;
        }
        if (!progress.counting && progress.done >= progress.total && fullAt < 0)
            fullAt = i;
        // While the counter is still counting it must not have moved done off its starting value
        // of 1.
        if (progress.counting)
            QCOMPARE(progress.done, 1);
    }
    QCOMPARE(progress.total, pages);
    QCOMPARE(progress.done, pages);
    QVERIFY(!progress.counting);
    QCOMPARE(finishes, pages);          // one step per finished page
    // If fullAt came before lastFinish, the front-end would show 100 % while a page was still
    // being coded.
    QCOMPARE(fullAt, lastFinish);        // 100 % with the last page, not before
    QCOMPARE(pageCount(dir.filePath("out.djvu")), pages);

    // The same input run without --verbose must leave stdout empty.
    const ToolRun quiet = runTool("documenttodjvu", {"--profile=scan100", "in.tif", "quiet.djvu"}, dir.path(), env);
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.out, QString());
}

void TstToolsEncoder::workerCountDoesNotChangeTheDocument()
{
    QTemporaryDir dir;
    QList<QImage> images;
    for (int i = 0; i < 4; ++i)
        images << smallPage(PageKind((i + 1) % 3), i, 40 + 5 * i, 30).page;
    QVERIFY(morvex::writeTiff(dir.filePath("in.tif"), images));
    for (const char *n : {"1", "2"}) {
        // The worker count is set with the --workers option, and each run writes its own file,
        // w1.djvu or w2.djvu.
        const ToolRun r = runTool("documenttodjvu", {QStringLiteral("--workers=%1").arg(n), "in.tif", QStringLiteral("w%1.djvu").arg(n)}, dir.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }
    QFile a(dir.filePath("w1.djvu")), b(dir.filePath("w2.djvu"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The two documents must match byte for byte, not merely decode alike.
    QVERIFY(a.readAll() == b.readAll());
}

void TstToolsEncoder::errors_data()
{
    QTest::addColumn<QStringList>("args");
    // The path column picks the PATH the tool runs with: the test's own, an empty folder, or a
    // folder whose c44 or cjb2 fails.
    QTest::addColumn<QString>("path"); // normal, empty, failing-c44, failing-cjb2-page
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parameter");
    // out/out.djvu already exists with known bytes, so every row also checks that a failed run
    // leaves a previous output untouched.
    const QString out = "out/out.djvu";
    // Usage errors exit with 2 and failures while running exit with 1; name and parameter must
    // both appear on the failure lines.
    QTest::newRow("unknown option") << QStringList{"--fancy", "good.pgm", out} << "normal" << 2 << "Unknown option" << "--fancy";
    // With no output operand, the parameter expected is "OUT", the operand's name, and not a path.
    QTest::newRow("missing operand") << QStringList{"--verbose", "good.pgm"} << "normal" << 2 << "Missing operand" << "OUT";
    QTest::newRow("unknown profile") << QStringList{"--profile=scanner", "good.pgm", out} << "normal" << 2 << "Unknown profile" << "--profile=scanner";
    QTest::newRow("unknown jb2 format") << QStringList{"--jb2-format=grey", "good.pgm", out} << "normal" << 2 << "Unknown JB2 format" << "--jb2-format=grey";
    QTest::newRow("input missing") << QStringList{"missing.tif", out} << "normal" << 1 << "not found" << "missing.tif";
    QTest::newRow("unsupported input") << QStringList{"page.png", out} << "normal" << 1 << "Unsupported input" << "page.png";
    QTest::newRow("unreadable input") << QStringList{"broken.tif", out} << "normal" << 1 << "Cannot read input" << "broken.tif";
    QTest::newRow("output folder missing") << QStringList{"good.pgm", "nowhere/x.djvu"} << "normal" << 1 << "Cannot write output" << "nowhere/x.djvu";
    QTest::newRow("output is a folder") << QStringList{"good.pgm", "out"} << "normal" << 1 << "Cannot write output" << "out";
    QTest::newRow("list missing") << QStringList{"--filelist=nolist.txt", out} << "normal" << 1 << "Cannot read file list" << "nolist.txt";
    QTest::newRow("list empty") << QStringList{"--filelist=empty.txt", out} << "normal" << 1 << "File list is empty" << "empty.txt";
    // The error must name the file the list points to, not the list itself.
    QTest::newRow("list names a missing file") << QStringList{"--filelist=bad list.txt", out} << "normal" << 1 << "not found" << "нет такого.tif";
    // PATH points at a folder that is never created, so none of the encoder's external tools can
    // be found, and cjb2 is the one named.
    QTest::newRow("DjVuLibre missing") << QStringList{"good.pgm", out} << "empty" << 1 << "DjVuLibre tool not found" << "cjb2";
    // two.txt holds a bitonal page and a grey page; the failing c44 must be reported against the
    // grey page.
    QTest::newRow("DjVuLibre rejects a page") << QStringList{"--filelist=two.txt", out} << "failing-c44" << 1 << "rejected" << "good.pgm";
    // Bitonal pages of one document wait for each other to share their shapes.
    QTest::newRow("broken page among bitonal pages") << QStringList{"--filelist=bitonal.txt", out} << "normal" << 1 << "Cannot read input" << "broken.tif";
    // The wrapper cjb2 refuses only when its arguments contain page.pbm, yet the error must name
    // the input ok.pbm.
    QTest::newRow("DjVuLibre rejects a lone bitonal page") << QStringList{"--filelist=two.txt", out} << "failing-cjb2-page" << 1 << "rejected" << "ok.pbm";
}

void TstToolsEncoder::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, path);
    QTemporaryDir dir;
    const QDir d(dir.path());
    d.mkpath("out");
    // good.pgm, ok.pbm and page.png are written for every row, so each row's arguments find the
    // files they name.
    QVERIFY(savePage(smallPage(PageKind::GreyText, 1, 40, 30).page, d.filePath("good.pgm")));
    QVERIFY(savePage(smallPage(PageKind::Bitonal, 1, 40, 30).page, d.filePath("ok.pbm")));
    // page.png is a valid picture; the "unsupported input" row expects it to be refused for its
    // format, not for being unreadable.
    QVERIFY(savePage(smallPage(PageKind::Bitonal, 1, 40, 30).page, d.filePath("page.png")));
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(d.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A short file with the .tif suffix that holds no image at all.
    write("broken.tif", "II*\0 this is not a picture");
    // A file list made of blank lines only, which must count as empty.
    write("empty.txt", "\r\n\r\n");
    write("bad list.txt", "good.pgm\r\nнет такого.tif\r\n");
    write("two.txt", "ok.pbm\ngood.pgm\n");
    // ok2.pbm is a copy of ok.pbm, so bitonal.txt holds two good bitonal pages followed by one
    // broken page.
    QVERIFY(QFile::copy(d.filePath("ok.pbm"), d.filePath("ok2.pbm")));
    write("bitonal.txt", "ok.pbm\nok2.pbm\nbroken.tif\n");
    // The output written before the run; its bytes are compared at the end.
    write("out/out.djvu", "the previous document");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (path == QLatin1String("empty")) {
        // The tool finds nothing on PATH; the rest of the environment is kept.
        env.insert("PATH", d.filePath("nobin"));
    } else if (path == QLatin1String("failing-c44")) {
        // Real DjVuLibre tools, except a c44 that refuses everything.
        d.mkpath("bin");
        // Every other encoder tool is linked from where the test's own PATH finds it, so only c44
        // behaves differently.
        for (const QString &tool : morvex::encoderTools(false))
            if (tool != QLatin1String("c44"))
                QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), d.filePath(QStringLiteral("bin/") + tool)));
        // The script writes its message to stderr and exits with 10, so the tool sees a failing
        // c44 whatever input it gets.
        write("bin/c44", "#!/bin/sh\necho 'c44: corrupt input' >&2\nexit 10\n");
        // Owner-only read, write and execute is enough for the child process to run the script.
        QFile::setPermissions(d.filePath("bin/c44"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("PATH", d.filePath("bin"));
    } else if (path == QLatin1String("failing-cjb2-page")) {
        // cjb2 codes a mixed page's mask but refuses a whole bitonal page.
        d.mkpath("bin");
        for (const QString &tool : morvex::encoderTools(false))
            if (tool != QLatin1String("cjb2"))
                QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), d.filePath(QStringLiteral("bin/") + tool)));
        // findExecutable resolves the real cjb2 here through the test's own PATH, because env only
        // applies to the child. Any call without page.pbm in its arguments execs the real tool
        // with the same arguments.
        write("bin/cjb2", "#!/bin/sh\ncase \"$*\" in *page.pbm*) echo 'cjb2: corrupt input' >&2; exit 10;; esac\nexec "
                              + QStandardPaths::findExecutable("cjb2").toUtf8() + " \"$@\"\n");
        QFile::setPermissions(d.filePath("bin/cjb2"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("PATH", d.filePath("bin"));
    }
    // env is passed to the child process only; the test process keeps its own PATH.
    const ToolRun r = runTool("documenttodjvu", args, dir.path(), env);
    QTEST(r.exitCode, "exitCode");
    QFETCH(QString, name);
    QFETCH(QString, parameter);
    // The failure text comes from the run's output; r.err is shown when the check fails.
    QVERIFY2(hasFailureLines(r, name, parameter), qPrintable(r.err));
    // A failing run must still leave stdout empty.
    QVERIFY(r.out.isEmpty());
    // Nothing half-written, and the previous document as it was.
    QCOMPARE(entries(d.filePath("out")), QStringList{"out.djvu"});
    QFile previous(d.filePath("out/out.djvu"));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), QByteArray("the previous document"));
}

void TstToolsEncoder::textOnTonedPaper_data()
{
    QTest::addColumn<PageKind>("kind");
    QTest::newRow("grey on toned paper") << PageKind::GreyText;
    QTest::newRow("navy on cream") << PageKind::ColourPicture;
}

// Text keeps its weight and its tone: the threshold sits halfway between paper and
// ink where the page is, and the ink colour comes from the strokes' cores, not
// from their antialiased rims.
void TstToolsEncoder::textOnTonedPaper()
{
    QFETCH(PageKind, kind);
    QTemporaryDir dir;
    // 300 dpi at 90 by 60 mm with seed 5; smallPage is not used, so the last drawPage field is
    // false here.
    const DrawnPage drawn = drawPage({kind, 300, 90, 60, 5, false});
    // A drop of 0.3 leaves the right edge at about 70 % of its brightness, so paper and ink change
    // tone across the page.
    const QImage page = scanned(drawn.page, 0.3);
    QVERIFY(morvex::writeTiff(dir.filePath("page.tif"), {page}));
    const ToolRun r = runTool("documenttodjvu", {"--profile=scan300", "page.tif", "page.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QImage decoded = render(dir.filePath("page.djvu"));
    // Both averages are taken over the same core pixels, those found in the clean text, so the
    // decoded ink is compared with the scanned ink stroke for stroke.
    const double scanCore = coreLuminance(page, drawn.cleanText), codedCore = coreLuminance(decoded, drawn.cleanText);
    QVERIFY(scanCore >= 0);
    // The decoded cores may differ from the scan's by at most 10 grey levels.
    QVERIFY2(std::abs(codedCore - scanCore) <= 10, qPrintable(QStringLiteral("core %1, scan %2").arg(codedCore).arg(scanCore)));
    const double extra = extraInk(decoded, drawn.cleanText, drawn.textArea);
    // extra >= 0 also rejects -1, the value for a text area with no clean ink; new ink may be at
    // most 10 % of the clean ink.
    QVERIFY2(extra >= 0 && extra <= 0.10, qPrintable(QString::number(extra)));
    const double differ = differingShare(decoded, drawn.cleanText, drawn.textArea);
    QVERIFY2(differ < 0.015, qPrintable(QString::number(differ)));
}

// A grey picture on the bitonal profile keeps its tones as a halftone.
void TstToolsEncoder::greyPictureOnBitonalProfile()
{
    QTemporaryDir dir;
    // A grey page with a picture, 100 by 80 mm at 300 dpi, seed 6.
    const DrawnPage drawn = drawPage({PageKind::GreyText, 300, 100, 80, 6, true});
    QVERIFY(morvex::writeTiff(dir.filePath("page.tif"), {drawn.page}));
    const ToolRun r = runTool("documenttodjvu", {"--profile=bitonal300", "page.tif", "page.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Only a JB2 chunk, so the picture itself had to become black and white dots.
    QCOMPARE(chunkIds(dir.filePath("page.djvu")), QStringList{"Sjbz"});
    const QImage decoded = render(dir.filePath("page.djvu")).convertToFormat(QImage::Format_Grayscale8);
    const QImage scan = drawn.page.convertToFormat(QImage::Format_Grayscale8);
    // Means over 32 px squares: two halftone cells, under 3 mm.
    const QRect pic = drawn.pictureRect.adjusted(12, 12, -12, -12);
    double error = 0, black = 0;
    int squares = 0;
    // A square is used only when it lies wholly inside the shrunken picture; each square holds 32
    // × 32 = 1024 pixels.
    for (int by = pic.top(); by + 32 <= pic.bottom(); by += 32)
        for (int bx = pic.left(); bx + 32 <= pic.right(); bx += 32) {
            double a = 0, b = 0;
            for (int y = by; y < by + 32; ++y)
                for (int x = bx; x < bx + 32; ++x) {
                    a += scan.constScanLine(y)[x];
                    b += decoded.constScanLine(y)[x];
                    black += decoded.constScanLine(y)[x] < 128;
                }
            // Adds the difference of the two squares' mean grey levels. Example: a scan sum of
            // 102400 and a decoded sum of 92160 add 10 levels.
            error += std::abs(a - b) / 1024;
            ++squares;
        }
    // More than 20 squares keeps a tiny picture from passing on a handful of samples.
    QVERIFY(squares > 20);
    QVERIFY2(error / squares < 25, qPrintable(QString::number(error / squares)));
    const double share = black / (1024.0 * squares);
    // Between 10 % and 90 % black: the picture neither vanished to paper nor became a solid slab.
    QVERIFY2(share > 0.1 && share < 0.9, qPrintable(QString::number(share)));
    // The picture rectangle is grown by 40 pixels, which widens what is passed beside the text
    // area for this comparison.
    const double differ = differingShare(decoded, drawn.cleanText, drawn.textArea, drawn.pictureRect.adjusted(-40, -40, 40, 40));
    QVERIFY2(differ < 0.02, qPrintable(QString::number(differ)));
}

// Paper bright on the left and dim on the right, ink darker where the paper is
// dimmer: one global cut would swallow one side or fatten the other.
void TstToolsEncoder::thresholdFollowsPaperAndInk()
{
    using namespace morvex;
    Plane grey(600, 200, 0);
    Plane truth(600, 200, 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 600; ++x) {
            // Paper falls from 235 at x = 0 to 126 at x = 599 (235 − 65890/600, with integer
            // division), and ink is a fifth of it: 47 on the left and 25 on the right.
            const int paper = 235 - 110 * x / 600, ink = paper / 5;
            // 15 strokes of 6 columns over 200 rows make 18000 ink pixels.
            const bool stroke = (x % 40) >= 20 && (x % 40) < 26; // 6 px strokes
            const bool rim = (x % 40) == 19 || (x % 40) == 26;   // half-covered pixels
            truth.at(x, y) = stroke;
            // Rim pixels sit 8 levels lighter than halfway between paper and ink, so the truth
            // counts them as paper and a correct threshold must leave them white.
            grey.at(x, y) = uint8_t(stroke ? ink : rim ? (paper + ink) / 2 + 8 : paper);
        }
    // The mask must match the truth at every pixel, rims included, as the wrong == 0 check below
    // demands.
    const Plane mask = locallyThresholded(grey, inkLevels(grey, 300));
    qsizetype wrong = 0, ink = 0;
    for (size_t i = 0; i < mask.px.size(); ++i) {
        wrong += mask.px[i] != truth.px[i];
        ink += truth.px[i];
    }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 of %2 ink pixels wrong").arg(wrong).arg(ink)));
    // The old single cut, for contrast: the same page defeats it.
    const Plane global = thresholded(grey, otsuThreshold(grey));
    qsizetype globalWrong = 0;
    for (size_t i = 0; i < global.px.size(); ++i)
        globalWrong += global.px[i] != truth.px[i];
    // ink / 20 is 900 with 18000 ink pixels, so the single cut must get more than 5 % of the ink's
    // count wrong.
    QVERIFY(globalWrong > ink / 20);
}

void TstToolsEncoder::inkColourFromGlyphCores()
{
    using namespace morvex;
    // A 4 px stroke of navy with a light antialiased rim on cream paper.
    QImage page(48, 48, QImage::Format_RGB32);
    page.fill(qRgb(245, 235, 210));
    for (int y = 0; y < 48; ++y) {
        // Columns 20 and 25 are the rims and columns 21 to 24 the navy core.
        reinterpret_cast<QRgb *>(page.scanLine(y))[20] = qRgb(160, 160, 180);
        reinterpret_cast<QRgb *>(page.scanLine(y))[25] = qRgb(160, 160, 180);
        for (int x = 21; x < 25; ++x)
            reinterpret_cast<QRgb *>(page.scanLine(y))[x] = qRgb(30, 35, 90);
    }
    const Plane grey = luminance(page);
    Plane mask(48, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 20; x < 26; ++x)
            mask.at(x, y) = 1; // the rim inside the mask, as a fattening threshold leaves it
    // Reading 12 as the cell width, cell column 1 spans x 12 to 23, holding the rim at 20 and
    // cores 21 to 23, while column 0 spans x 0 to 11 and holds paper only.
    const Layer fg = inkLayer(page, grey, mask, 12, false);
    for (int cy = 0; cy < 4; ++cy) {
        QVERIFY(!fg.dontCare.at(1, cy));
        QVERIFY(fg.dontCare.at(0, cy));
        const QRgb c = fg.image.pixel(1, cy);
        // Averaging the rim in would give a red of (160 + 3 × 30) / 4 = 62.5, far outside the
        // tolerance of 3 around the core's 30.
        QVERIFY2(std::abs(qRed(c) - 30) <= 3 && std::abs(qGreen(c) - 35) <= 3 && std::abs(qBlue(c) - 90) <= 3,
                 qPrintable(QStringLiteral("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c))));
    }
}

// A cell that holds only a glyph's hairline takes the ink of the glyph's stem, not
// the paper its thin stroke lets through; a glyph in another ink keeps its own.
void TstToolsEncoder::inkColourByGlyph()
{
    using namespace morvex;
    const QRgb navy = qRgb(30, 35, 90), hairline = qRgb(120, 120, 150), red = qRgb(190, 30, 30);
    QImage page(48, 24, QImage::Format_RGB32);
    page.fill(qRgb(245, 235, 210));
    Plane mask(48, 24);
    auto paint = [&](int x0, int x1, int y0, int y1, QRgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                reinterpret_cast<QRgb *>(page.scanLine(y))[x] = c;
                mask.at(x, y) = 1;
            }
    };
    paint(2, 8, 0, 24, navy);
    // The hairline starts at x 8, right beside the stem's last column at 7, so stem and hairline
    // form one glyph.
    paint(8, 31, 10, 11, hairline);
    paint(38, 44, 0, 24, red);
    const Layer fg = inkLayer(page, luminance(page), mask, 12, false);
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
    };
    // Cells (1,0) and (2,0) hold only hairline and must still take the navy of the stem; the red
    // stem's cells keep red in both rows.
    const QList<std::pair<QPoint, QRgb>> cells = {{{0, 0}, navy}, {{1, 0}, navy}, {{2, 0}, navy}, {{3, 0}, red}, {{3, 1}, red}};
    for (const auto &[cell, want] : cells) {
        const QRgb got = fg.image.pixel(cell);
        QVERIFY(!fg.dontCare.at(cell.x(), cell.y()));
        QVERIFY2(near(got, want), qPrintable(QStringLiteral("cell %1,%2: %3,%4,%5").arg(cell.x()).arg(cell.y())
                                                 .arg(qRed(got)).arg(qGreen(got)).arg(qBlue(got))));
    }
    // Cells (1,1) and (2,1) hold no ink, so the layer leaves them free.
    QVERIFY(fg.dontCare.at(1, 1) && fg.dontCare.at(2, 1));
}

void TstToolsEncoder::photoEdgeWithoutHalo_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("even size") << 1062 << 708;
    // The decoder lays the background's cells from the bottom edge: cells laid from
    // the top showed the whole background a pixel off, a light line on a photo's top.
    QTest::newRow("odd height") << 1062 << 709;
    // Columns start at the left edge whatever the width.
    QTest::newRow("odd width") << 1063 << 708;
    QTest::newRow("odd size") << 1063 << 709;
}

// A photo on cream paper keeps its edge on each side: the background at half
// resolution smeared a dark photo's border into a light rim inside it and a shadow
// on the paper.
void TstToolsEncoder::photoEdgeWithoutHalo()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir dir;
    // Left on an even column, right on an odd one; top and bottom rows one of each:
    // every side meets the background's cells in both phases over the rows.
    const QRect photo(282, 181, 501, 351);
    QImage flat(width, height, QImage::Format_RGB32);
    flat.fill(qRgb(245, 235, 210));
    for (int y = photo.top(); y <= photo.bottom(); ++y)
        for (int x = photo.left(); x <= photo.right(); ++x) {
            // Dark, with the gentle shading and fine grain of a photograph.
            const int shade = 40 + 30 * (x - photo.left()) / photo.width() + ((x * 7 + y * 13) % 9);
            reinterpret_cast<QRgb *>(flat.scanLine(y))[x] = qRgb(shade + 20, shade, shade / 2 + 30);
        }
    // 300 dpi is 300 / 0.0254 ≈ 11811 dots per metre.
    const int dpm = qRound(300 / 0.0254);
    flat.setDotsPerMeterX(dpm);
    flat.setDotsPerMeterY(dpm);
    // A drop of 0 gives the blur with no light fall-off, softening the photo's edge as a scan
    // would.
    const QImage page = scanned(flat, 0);
    QVERIFY(morvex::writeTiff(dir.filePath("page.tif"), {page}));
    const ToolRun r = runTool("documenttodjvu", {"--profile=scan300", "page.tif", "page.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QImage decoded = render(dir.filePath("page.djvu")).convertToFormat(QImage::Format_Grayscale8);
    const QImage scan = page.convertToFormat(QImage::Format_Grayscale8);
    QCOMPARE(decoded.size(), scan.size());
    // Per side: the error along the border, 3 px either side, beyond the error inside.
    double inside = 0, border[4] = {};
    int nInside = 0, nBorder[4] = {};
    for (int y = photo.top() - 8; y <= photo.bottom() + 8; ++y)
        for (int x = photo.left() - 8; x <= photo.right() + 8; ++x) {
            // Each entry is a signed distance past one side, positive outside the photo. The
            // largest picks the nearest side for pixels inside and the side crossed for pixels
            // outside.
            const int d[4] = {photo.top() - y, photo.left() - x, y - photo.bottom(), x - photo.right()}; // > 0 outside
            const int side = int(std::max_element(d, d + 4) - d);
            const int e = std::abs(decoded.constScanLine(y)[x] - scan.constScanLine(y)[x]);
            // Pixels within 3 of the edge, on either side, count as border; pixels more than 8
            // inside count as inside, and the ring between is ignored.
            if (std::abs(d[side]) <= 3) {
                border[side] += e;
                ++nBorder[side];
            } else if (d[side] < -8) {
                inside += e;
                ++nInside;
            }
        }
    // A page with pictures has its background at half resolution, cells laid from the
    // left and bottom edges. An edge between two cells keeps its step; one through the
    // middle of a cell cannot: the decoder's bilinear enlargement draws no step inside
    // a cell, and correcting the cells around it rings (a light line on the paper).
    const int pad = height % 2;
    // Example: at height 708, pad is 0 and the starts are 181, 282, 532 and 783, so the top and
    // right edges fall inside a cell. At height 709 the top becomes 182 and the bottom 533, so
    // bottom and right fall inside a cell instead.
    const int cellStart[4] = {photo.top() + pad, photo.left(), photo.bottom() + 1 + pad, photo.right() + 1};
    const char *names[4] = {"top", "left", "bottom", "right"};
    for (int side = 0; side < 4; ++side) {
        const double halo = border[side] / nBorder[side] - inside / nInside;
        // QEXPECT_FAIL with Continue marks only the next check as expected to fail and goes on
        // with the other sides; a side that then passes counts as an unexpected pass, which fails
        // the test.
        if (cellStart[side] % 2)
            QEXPECT_FAIL("", "a photo's edge through the middle of a half-resolution background cell", Continue);
        QVERIFY2(halo < 5, qPrintable(QStringLiteral("%1: border error %2 levels above the inside's").arg(names[side]).arg(halo)));
    }
}

namespace {
// A page as other programs lay it out: Deflate in strips of `rowsPerStrip` rows,
// with libtiff's horizontal predictor or not, grey stored white-is-zero or not.
bool writeStrips(const QString &path, const QImage &page, int rowsPerStrip, bool predictor, bool whiteIsZero)
{
    // encodeName gives the path in the local 8-bit encoding, so non-ASCII paths reach libtiff
    // intact.
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    // Only Format_Grayscale8 is written as grey; every other format, alpha included, becomes three
    // 8-bit samples through Format_RGB888.
    const bool grey = page.format() == QImage::Format_Grayscale8;
    const int samples = grey ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(grey ? (whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) : PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    if (predictor)
        TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // Resolution is stored in whole dots per inch, rounded from the image's dots per metre.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(qRound(page.dotsPerMeterX() * 0.0254)));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(qRound(page.dotsPerMeterY() * 0.0254)));
    const QImage src = page.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // The row buffer is exactly width × samples bytes, without the padding QImage adds to each
    // scan line, so an odd-width grey page is copied row by row.
    std::vector<uint8_t> row(size_t(src.width() * samples));
    bool ok = true;
    for (int y = 0; y < src.height() && ok; ++y) {
        std::copy_n(src.constScanLine(y), row.size(), row.begin());
        if (whiteIsZero)
            for (uint8_t &v : row)
                v = uint8_t(255 - v);
        // Rows go out in order from y = 0, as a compressed strip needs; a negative return stops
        // the loop and makes the function return false.
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y)) >= 0;
    }
    TIFFClose(t);
    return ok;
}
} // namespace

void TstToolsEncoder::tiffPagesReadDirectly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("index");
    // direct false means readTiffPage returns a null image for that layout, leaving the page to
    // QImageReader.
    QTest::addColumn<bool>("direct"); // false: left to QImageReader
    QTest::newRow("colour") << "colour" << 300 << 0 << true;
    QTest::newRow("grey") << "grey" << 200 << 0 << true;
    QTest::newRow("bilevel") << "mono" << 600 << 0 << true;
    QTest::newRow("second page") << "colour" << 300 << 1 << true;
    QTest::newRow("with alpha") << "alpha" << 300 << 0 << false;
    QTest::newRow("damaged") << "damaged" << 300 << 0 << false;
    // Other programs' Deflate layouts; odd widths leave grey rows unaligned in the image.
    QTest::newRow("colour in strips") << "colour strips" << 300 << 0 << true;
    QTest::newRow("grey in strips, odd width") << "grey strips" << 300 << 0 << true;
    QTest::newRow("grey white-is-zero") << "grey white" << 300 << 0 << true;
    QTest::newRow("colour with predictor") << "colour predictor" << 300 << 0 << true;
}

// Pages read through libtiff come out as QImageReader reads them: pixels, colour
// table and resolution; a layout taken no shortcut for is left to it.
void TstToolsEncoder::tiffPagesReadDirectly()
{
    using namespace morvex;
    QFETCH(QString, kind);
    QFETCH(int, dpi);
    QFETCH(int, index);
    QFETCH(bool, direct);
    QTemporaryDir dir;
    const QString path = dir.filePath("page.tif");
    const bool grey = kind.startsWith("grey");
    // mono gives the bitonal page, names starting with grey the grey page, and every other kind
    // the colour page, all with seed 3.
    QImage page = smallPage(grey ? PageKind::GreyText : kind == "mono" ? PageKind::Bitonal : PageKind::ColourPicture, 3).page;
    page = page.convertToFormat(grey ? QImage::Format_Grayscale8 : kind == "mono" ? QImage::Format_Mono
                                : kind == "alpha" ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (kind.contains("strips"))
        page = page.copy(0, 0, page.width() - 3, page.height() - 2);
    const int dpm = qRound(dpi / 0.0254);
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    if (kind.contains(' ')) {
        // Kinds with a space use writeStrips; without "strips" one strip holds the whole page.
        QVERIFY(writeStrips(path, page, kind.contains("strips") ? 7 : page.height(), kind.contains("predictor"), kind.contains("white")));
    } else if (kind == "alpha") {
        // The alpha page goes through Qt's own TIFF writer and keeps its alpha channel.
        QVERIFY(page.save(path, "TIFF"));
    } else if (kind == "damaged") {
        QVERIFY(writeTiff(path, {page}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Cutting the file to half its size leaves the header but loses image data.
        f.resize(f.size() / 2);
    } else {
        // The other page is the same page flipped horizontally, so reading the wrong page index
        // fails the pixel comparison.
        QImage other = page.mirrored(true, false);
        QVERIFY(writeTiff(path, index ? QList<QImage>{other, page} : QList<QImage>{page, other}));
    }
    const QImage got = readTiffPage(path, index);
    // A direct read must succeed exactly for the layouts marked direct, and return null for the
    // rest.
    QCOMPARE(!got.isNull(), direct);
    if (!direct)
        return;
    QImageReader reader(path);
    QVERIFY(reader.jumpToImage(index));
    const QImage want = reader.read();
    QCOMPARE(got.dotsPerMeterX(), want.dotsPerMeterX());
    QCOMPARE(got.dotsPerMeterY(), want.dotsPerMeterY());
    // Comparing with QImageReader checks agreement with Qt's reading, and comparing with the
    // source page checks that values such as white-is-zero grey came back as they were written.
    QCOMPARE(got.convertToFormat(QImage::Format_RGB32), want.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(got.convertToFormat(QImage::Format_RGB32), page.convertToFormat(QImage::Format_RGB32));
}

void TstToolsEncoder::edgeNoise_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // Each row pairs a mask drawn with '#' for ink and '.' for paper with what edge smoothing must
    // leave.
    QTest::newRow("lone pixel goes") << QStringList{".....", ".....", "..#..", ".....", "....."}
                                     << QStringList{".....", ".....", ".....", ".....", "....."};
    QTest::newRow("pin hole fills") << QStringList{"#####", "#####", "##.##", "#####", "#####"}
                                    << QStringList{"#####", "#####", "#####", "#####", "#####"};
    QTest::newRow("two-pixel stroke stays") << QStringList{".....", ".##..", ".##..", ".##..", "....."}
                                            << QStringList{".....", ".##..", ".##..", ".##..", "....."};
    // Two pixels touching only at a corner are still removed as a speck.
    QTest::newRow("two-pixel speck goes") << QStringList{".....", ".#...", "..#..", ".....", "....."}
                                          << QStringList{".....", ".....", ".....", ".....", "....."};
    QTest::newRow("two-pixel corner stays") << QStringList{"......", ".####.", ".####.", ".##...", ".##...", "......"}
                                            << QStringList{"......", ".####.", ".####.", ".##...", ".##...", "......"};
}

void TstToolsEncoder::edgeNoise()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    // Width comes from the first string and height from the number of strings; every row must be
    // equally long.
    morvex::Plane m(int(before[0].size()), int(before.size()));
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            m.at(x, y) = before[y][x] == QLatin1Char('#');
    const morvex::Plane out = morvex::smoothedEdges(m);
    QStringList got;
    for (int y = 0; y < out.height; ++y) {
        QString row;
        for (int x = 0; x < out.width; ++x)
            row += out.at(x, y) ? QLatin1Char('#') : QLatin1Char('.');
        got << row;
    }
    QCOMPARE(got, after);
}

void TstToolsEncoder::halftoneKeepsTone()
{
    using namespace morvex;
    // 8: past the largest dot, inked whole; 25: the largest dots.
    for (int level : {8, 25, 40, 128, 200}) {
        Plane grey(96, 96, uint8_t(level)), out(96, 96);
        halftoneBlocks(out, grey, Plane(1, 1, 1), 96);
        const double black = double(out.count()) / double(out.px.size());
        QVERIFY2(std::abs(black - (255 - level) / 255.0) < 0.05, qPrintable(QStringLiteral("%1: %2").arg(level).arg(black)));
        // Dark dots stay apart (one shape each for JB2, not a web of ink).
        if (level > 8)
            for (int i = 0; i < 96; ++i)
                for (int c = 0; c < 96; c += 16) {
                    QCOMPARE(out.at(c, i), uint8_t(0));
                    QCOMPARE(out.at(i, c), uint8_t(0));
                }
        // A screen, not a slab: every 16x16 cell alike.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                QCOMPARE(out.at(x, y), out.at(x + 16, y + 16));
    }
}

namespace {

// Lines of `text` set in black at 300 dpi, no antialiasing: the letters as printed.
morvex::Plane setLetters(const QString &text)
{
    // The same text is set as three lines, so each letter shape occurs three times as often as it
    // does in one line.
    const QImage img = printedLines(QSize(900, 260), 44, QPoint(20, 70), 75, {text, text, text});
    return morvex::thresholded(morvex::luminance(img), 128);
}

// A bitonal scanner's edges: about one pixel in twelve along every edge flipped,
// the same way on every run. Only pixels of one colour of a chessboard flip, and a
// pixel goes black only beside black and white only inside a straight edge, so the
// noise neither breaks a stroke nor leaves specks.
morvex::Plane roughened(const morvex::Plane &m)
{
    morvex::Plane out = m;
    // A fixed seed makes the noise identical on every run, so failures repeat.
    quint32 s = 12345;
    for (int y = 1; y + 1 < m.height; ++y)
        for (int x = 1 + (y & 1); x + 1 < m.width; x += 2) {
            const int v = m.at(x, y);
            const int black = m.at(x - 1, y) + m.at(x + 1, y) + m.at(x, y - 1) + m.at(x, y + 1);
            // A pixel whose four neighbours all match it lies inside a stroke or inside the paper,
            // not on an edge, and is never flipped.
            if (black == 4 * v)
                continue;
            // A linear congruential step advances the fixed-seed generator once for every edge
            // pixel visited.
            s = s * 1664525u + 1013904223u;
            // The top byte of s is 0 modulo 6 for 43 of its 256 values, about one edge pixel in
            // six of those visited, and about one in twelve of all edge pixels.
            if ((s >> 24) % 6 == 0 && (v ? black >= 3 : black >= 2))
                out.at(x, y) = uint8_t(!v);
        }
    return out;
}

// The marks of a mask (8-connected), each as its bitmap; the count of distinct ones.
QList<QByteArray> markShapes(const morvex::Plane &m)
{
    // left is a copy whose pixels are cleared as they are reached, so no pixel joins two marks.
    morvex::Plane left = m;
    QList<QByteArray> shapes;
    // Scanning in raster order lists the marks in the order of their first pixel, row by row.
    for (int start = 0; start < m.width * m.height; ++start) {
        if (!left.px[size_t(start)])
            continue;
        QList<QPoint> pts;
        QList<QPoint> stack{QPoint(start % m.width, start / m.width)};
        left.px[size_t(start)] = 0;
        QRect box;
        while (!stack.isEmpty()) {
            const QPoint q = stack.takeLast();
            pts << q;
            // Uniting with the default null QRect yields the first pixel's rectangle, so box grows
            // from the mark's first pixel.
            box |= QRect(q, QSize(1, 1));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = q.x() + dx, y = q.y() + dy;
                    if (x >= 0 && y >= 0 && x < m.width && y < m.height && left.at(x, y)) {
                        left.at(x, y) = 0;
                        stack << QPoint(x, y);
                    }
                }
        }
        // The key is the box size followed by the mark's pixels row by row, so marks with
        // identical bitmaps give identical keys wherever they lie on the page.
        QByteArray bits = QByteArray::number(box.width()) + 'x' + QByteArray::number(box.height()) + ':';
        QByteArray grid(box.width() * box.height(), '.');
        for (const QPoint &q : pts)
            grid[(q.y() - box.top()) * box.width() + q.x() - box.left()] = '#';
        shapes << bits + grid;
    }
    return shapes;
}

} // namespace

// Copies of one letter become one shape nearer the print; letters that merely look
// alike (an e and a c, an n and a u, an i's stem and an l) keep their own shapes,
// and no letter breaks apart or runs into its neighbour.
void TstToolsEncoder::repeatedLetters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kinds"); // distinct letter shapes set
    QTest::newRow("one letter") << "e e e e e e e e e e e e" << 1;
    QTest::newRow("e and c") << "e c e c e c e c e c e c" << 2;
    QTest::newRow("n and u") << "n u n u n u n u n u n u" << 2;
    QTest::newRow("o and 0") << "o 0 o 0 o 0 o 0 o 0 o 0" << 2;
    // Three kinds, because an i sets its dot and its stem as separate marks beside the l.
    QTest::newRow("i and l") << "i l i l i l i l i l i l" << 3;
}

void TstToolsEncoder::repeatedLetters()
{
    QFETCH(QString, text);
    QFETCH(int, kinds);
    const morvex::Plane print = setLetters(text);
    const QList<QByteArray> printed = markShapes(print);
    // Counts distinct bitmaps in the clean print; each row's kinds must match it before any noise
    // is added.
    QCOMPARE(QSet<QByteArray>(printed.begin(), printed.end()).size(), kinds);
    const morvex::Plane scan = roughened(print);
    // The noise must change some pixels, or the shape unification below would have nothing to
    // undo.
    QVERIFY(differing(scan, print) > 0);
    // The rough scan must keep every mark: no letter split and no speck added.
    QCOMPARE(markShapes(scan).size(), printed.size());
    morvex::ShapeStats stats;
    // stats is filled but not read by this test.
    const morvex::Plane out = morvex::unifiedShapes(scan, 300, &stats);
    const QList<QByteArray> shapes = markShapes(out);
    // Unifying shapes must keep every mark, merging none and splitting none.
    QCOMPARE(shapes.size(), printed.size());
    // A copy too noisy to match stays as it is; nine in ten take a shared shape.
    QMap<QByteArray, int> uses;
    for (const QByteArray &shape : shapes)
        ++uses[shape];
    QList<int> counts = uses.values();
    std::sort(counts.begin(), counts.end(), std::greater<int>());
    QVERIFY(counts.size() >= kinds);
    // Sums the uses of the kinds most common bitmaps. Example: with 36 marks and one kind, at
    // least 33 must share the top shape.
    const int shared = std::accumulate(counts.begin(), counts.begin() + kinds, 0);
    QVERIFY2(shared * 10 >= int(shapes.size()) * 9, qPrintable(QStringLiteral("%1 of %2 marks in %3 shapes").arg(shared).arg(shapes.size()).arg(kinds)));
    // The least used of those shapes must still cover its fair share. Example: with 36 marks and
    // two kinds it needs 9 uses, since 9 × 2 × 2 = 36.
    QVERIFY2(counts[kinds - 1] * 2 * kinds >= int(shapes.size()), "a letter lost its own shape to another");
    // The output must lie at least twice as close to the print as the rough scan did, counted in
    // differing pixels.
    QVERIFY2(differing(out, print) * 2 < differing(scan, print),
             qPrintable(QStringLiteral("%1 pixels off the print, %2 before").arg(differing(out, print)).arg(differing(scan, print))));
}

// QTEST_MAIN builds the application object and runs every test slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstToolsEncoder)
#include "tst_tools_encoder.moc"
