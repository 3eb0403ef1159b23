// Bitonal documents whose pages share their letters' shapes: the JB2 coder's
// documents as DjVuLibre reads them back, and the encoder's combined documents.

#include "djvuchunks.h"
#include "jb2.h"
#include "pagecoding.h"
#include "rasterfiles.h"
#include "shapes.h"
#include "tiffread.h"
#include "toolharness.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using morvex::Plane;
using morvex::ShapeBlit;
using morvex::ShapedPage;

struct Document {
    std::vector<Plane> dictionary;
    std::vector<ShapedPage> pages;
};
Q_DECLARE_METATYPE(Document)

namespace {

// A letter-sized blob the same on every run; `margin` rows and columns of paper
// around it.
Plane blob(quint32 seed, int w, int h, int margin = 0)
{
    Plane s(w + 2 * margin, h + 2 * margin);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool edge = (x == 0 && y == 0) || (x == w - 1 && y == h - 1);
            s.px[size_t(y + margin) * size_t(s.width) + size_t(x + margin)] = edge || (seed >> 28) < 7;
        }
    return s;
}

ShapedPage page(int w, int h, std::vector<Plane> own, std::vector<ShapeBlit> blits)
{
    return ShapedPage{w, h, std::move(own), std::move(blits)};
}

// The ink of a rendered page, 1 = black.
morvex::Plane inkOf(const QImage &image)
{
    const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
    morvex::Plane p(g.width(), g.height());
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            p.at(x, y) = g.constScanLine(y)[x] < 128;
    return p;
}

// `lines` lines of 300-dpi text, black on white, going through the parts of `text`
// between bars again and again.
QImage textPage(const QString &text, int lines)
{
    const QStringList parts = text.split(QLatin1Char('|'));
    QStringList set;
    for (int line = 0; line < lines; ++line)
        set << parts[line % parts.size()];
    QImage img = printedLines(QSize(1200, 120 + 90 * lines), 46, QPoint(40, 100), 90, set);
    const int dpm = qRound(300 / 0.0254);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
}

} // namespace

class TstToolsSharedShapes : public QObject {
    Q_OBJECT
private slots:
    void coderRoundTrip_data();
    void coderRoundTrip();
    void encoderSharesShapes();
    void longDocumentInRuns();
    void runsToldInPageOrder();
    void lonePagesStayAlone_data();
    void lonePagesStayAlone();
};

// Each page of a coded document reads back as its blits drawn: pages bundled with
// their dictionary as the encoder bundles them, and decoded by DjVuLibre.
void TstToolsSharedShapes::coderRoundTrip_data()
{
    QTest::addColumn<Document>("doc");
    const Plane a = blob(1, 30, 42), b = blob(2, 25, 31), c = blob(3, 40, 12), d = blob(4, 7, 9);
    QTest::newRow("shapes shared by all pages")
        << Document{{a, b}, {page(400, 300, {}, {{0, 10, 20}, {1, 45, 22}, {0, 80, 20}, {1, 20, 120}}),
                             page(400, 300, {}, {{1, 300, 200}, {0, 5, 5}}),
                             page(400, 300, {}, {{0, 100, 100}, {0, 140, 101}, {1, 180, 99}})}};
    QTest::newRow("a shape only one page has")
        << Document{{a}, {page(400, 300, {c}, {{0, 10, 20}, {1, 60, 20}, {1, 60, 100}, {0, 200, 100}}),
                          page(400, 300, {d}, {{0, 10, 20}, {1, 50, 20}})}};
    QTest::newRow("an empty page")
        << Document{{a, b}, {page(400, 300, {}, {{0, 10, 20}, {1, 50, 20}}), page(400, 300, {}, {}),
                             page(200, 100, {}, {{1, 20, 30}})}};
    QTest::newRow("one page alone") << Document{{}, {page(400, 300, {a, c}, {{0, 10, 20}, {1, 50, 20}, {0, 300, 20}, {1, 10, 250}})}};
    QTest::newRow("shapes over the page's edges")
        << Document{{a}, {page(120, 90, {b}, {{0, -10, -12}, {1, 100, 70}, {0, 110, 5}, {1, -5, 60}}),
                          page(120, 90, {}, {{0, 40, 40}})}};
    QTest::newRow("paper around a shape")
        << Document{{blob(5, 20, 20, 3)}, {page(200, 200, {blob(6, 10, 14, 2)}, {{0, 10, 10}, {1, 50, 50}, {1, 90, 50}, {0, 120, 120}}),
                                            page(200, 200, {}, {{0, 0, 0}})}};
    // Enough different numbers that the coder resets its number contexts on the way.
    Document many;
    for (int i = 0; i < 60; ++i)
        many.dictionary.push_back(blob(quint32(100 + i), 8 + i % 23, 9 + i % 19));
    for (int p = 0; p < 2; ++p) {
        ShapedPage pg{2400, 3000, {}, {}};
        for (int i = 0; i < 40; ++i)
            pg.shapes.push_back(blob(quint32(1000 * p + i), 5 + i % 17, 6 + i % 13));
        quint32 s = quint32(77 + p);
        for (int i = 0; i < 4000; ++i) {
            s = s * 1664525u + 1013904223u;
            pg.blits.push_back({int(s % 100), int((s >> 8) % 2380), int((s >> 4) % 2980)});
        }
        many.pages.push_back(pg);
    }
    QTest::newRow("many marks") << many;
}

void TstToolsSharedShapes::coderRoundTrip()
{
    QFETCH(Document, doc);
    QTemporaryDir dir;
    const QDir d(dir.path());
    QStringList files{"-c", d.filePath("doc.djvu")};
    if (!doc.dictionary.empty())
        QVERIFY(morvex::writeDjvuInclude(d.filePath("shapes.djvi"), {{"Djbz", morvex::jb2Dictionary(doc.dictionary)}}));
    for (size_t i = 0; i < doc.pages.size(); ++i) {
        const ShapedPage &p = doc.pages[i];
        QList<morvex::Chunk> chunks{morvex::pageInfo(p.width, p.height, 300)};
        if (!doc.dictionary.empty())
            chunks.append(morvex::Chunk{"INCL", "shapes.djvi"});
        chunks.append(morvex::Chunk{"Sjbz", morvex::jb2Page(p.width, p.height, doc.dictionary, p.shapes, p.blits)});
        files << d.filePath(QStringLiteral("p%1.djvu").arg(i + 1));
        QVERIFY(morvex::writeDjvuPage(files.last(), chunks));
    }
    QProcess djvm;
    djvm.start("djvm", files);
    QVERIFY(djvm.waitForFinished(-1) && djvm.exitCode() == 0);
    const QString text = dump(d.filePath("doc.djvu"));
    QCOMPARE(text.count("Djbz"), doc.dictionary.empty() ? 0 : 1);
    QCOMPARE(text.count("INCL"), doc.dictionary.empty() ? 0 : int(doc.pages.size()));
    for (size_t i = 0; i < doc.pages.size(); ++i) {
        QProcess ddjvu;
        ddjvu.start("ddjvu", {"-format=pbm", QStringLiteral("-page=%1").arg(i + 1), d.filePath("doc.djvu"), d.filePath("out.pbm")});
        QVERIFY(ddjvu.waitForFinished(-1) && ddjvu.exitCode() == 0);
        QVERIFY2(ddjvu.readAllStandardError().isEmpty(), "ddjvu complained");
        const morvex::Plane expected = morvex::renderedShapes(doc.pages[i], doc.dictionary);
        QCOMPARE(differing(inkOf(QImage(d.filePath("out.pbm"))), expected), 0);
    }
}

// A bitonal document of several pages in one font: one dictionary, every page
// including it, and each page decoding to exactly its shapes as the encoder matched
// them across the pages, close to the page as coded alone and smaller together.
void TstToolsSharedShapes::encoderSharesShapes()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QList<QImage> images{
        textPage("the quick brown fox jumps|over the lazy dog again|and then some more", 6),
        textPage("the lazy dog sleeps on|quick brown foxes jump over", 5),
        textPage("", 1), // no ink at all
        textPage("the Zephyr blows over the dog|and the brown fox", 4),
    };
    QVERIFY(morvex::writeTiff(d.filePath("in.tif"), images));
    const ToolRun r = runTool("documenttodjvu", {"--profile=bitonal", "in.tif", "doc.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString text = dump(d.filePath("doc.djvu"));
    QCOMPARE(text.count("Djbz"), 1);
    QCOMPARE(text.count("INCL"), images.size());

    // The same pages through the encoder's steps in this process.
    auto parsed = morvex::parseEncoderArgs({"--profile=bitonal", "in.tif", "x.djvu"});
    const morvex::EncodeOptions options = std::get<morvex::EncodeOptions>(parsed);
    std::vector<ShapedPage> shaped;
    for (int i = 0; i < images.size(); ++i) {
        const QString sub = d.filePath(QStringLiteral("prep%1").arg(i));
        QVERIFY(d.mkpath(sub));
        const auto prepared = morvex::preparePage(morvex::readTiffPage(d.filePath("in.tif"), i), options, sub, true);
        QVERIFY(std::holds_alternative<morvex::PreparedPage>(prepared));
        QVERIFY(std::get<morvex::PreparedPage>(prepared).shapes);
        shaped.push_back(*std::get<morvex::PreparedPage>(prepared).shapes);
    }
    const morvex::SharedShapes shared = morvex::sharedShapes(shaped, 300);
    QVERIFY(!shared.dictionary.empty());
    qint64 alone = 0;
    for (int i = 0; i < images.size(); ++i) {
        const morvex::Plane got = inkOf(render(d.filePath("doc.djvu"), i + 1));
        QCOMPARE(differing(got, morvex::renderedShapes(shared.pages[size_t(i)], shared.dictionary)), 0);
        // Against the page coded by itself: the same letters, a few edge pixels apart.
        QVERIFY(morvex::writeTiff(d.filePath("one.tif"), {images[i]}));
        const ToolRun one = runTool("documenttodjvu", {"--profile=bitonal", "one.tif", "one.djvu"}, dir.path());
        QVERIFY2(one.exitCode == 0, qPrintable(one.err));
        QVERIFY(!dump(d.filePath("one.djvu")).contains("INCL"));
        alone += QFileInfo(d.filePath("one.djvu")).size();
        const morvex::Plane single = inkOf(render(d.filePath("one.djvu")));
        const qsizetype ink = std::max<qsizetype>(1, single.count());
        QVERIFY2(differing(got, single) * 50 <= ink,
                 qPrintable(QStringLiteral("page %1: %2 pixels of %3 ink apart").arg(i + 1).arg(differing(got, single)).arg(ink)));
    }
    QVERIFY2(QFileInfo(d.filePath("doc.djvu")).size() < alone,
             qPrintable(QStringLiteral("%1 bytes together, %2 alone").arg(QFileInfo(d.filePath("doc.djvu")).size()).arg(alone)));
}

// A book's pages share a dictionary in runs, each run coded as soon as its pages are
// in: 22 pages make two runs of 11, each page including its run's dictionary.
void TstToolsSharedShapes::longDocumentInRuns()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    QList<QImage> images;
    for (int i = 0; i < 22; ++i)
        images << textPage(QStringLiteral("page %1 of the book|the quick brown fox").arg(i + 1), 2);
    QVERIFY(morvex::writeTiff(d.filePath("in.tif"), images));
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--profile=bitonal", "in.tif", "doc.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString text = dump(d.filePath("doc.djvu"));
    QCOMPARE(text.count("Djbz"), 2);
    // A page's progress comes before its run is coded: its size is told with the run's.
    qint64 told = 0;
    int runsTold = 0;
    static const QRegularExpression pageLine(QStringLiteral("^Finished \\S+ page (\\d+) \\(\\d+ of 22\\), (.*)$"));
    static const QRegularExpression runLine(QStringLiteral("^Pages (\\d+)-(\\d+): (\\d+) bytes, with (\\d+) bytes of shapes they share$"));
    for (const QString &line : r.outLines()) {
        if (const auto m = pageLine.match(line); m.hasMatch()) {
            const QString run = m.captured(1).toInt() <= 11 ? QStringLiteral("1-11") : QStringLiteral("12-22");
            QCOMPARE(m.captured(2), QStringLiteral("bitonal JB2, coded together with pages ") + run);
        } else if (const auto m = runLine.match(line); m.hasMatch()) {
            QCOMPARE(m.captured(1) + '-' + m.captured(2), runsTold++ ? QStringLiteral("12-22") : QStringLiteral("1-11"));
            told += m.captured(3).toLongLong() + m.captured(4).toLongLong();
        }
    }
    QCOMPARE(runsTold, 2);
    const qint64 written = QFileInfo(d.filePath("doc.djvu")).size();
    QVERIFY2(told <= written && told * 10 >= written * 9, qPrintable(QStringLiteral("told %1 of %2 bytes").arg(told).arg(written)));
    QCOMPARE(text.count("--> {shapes1.djvi}"), 11);
    QCOMPARE(text.count("--> {shapes2.djvi}"), 11);
    for (int i = 0; i < images.size(); ++i) {
        const morvex::Plane want = inkOf(images[i]), got = inkOf(render(d.filePath("doc.djvu"), i + 1));
        QVERIFY2(differing(got, want) * 20 <= want.count(), qPrintable(QStringLiteral("page %1").arg(i + 1)));
    }
}

// The first run's first page takes long, so the second run is in first: the runs'
// sizes are still told in page order.
void TstToolsSharedShapes::runsToldInPageOrder()
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    QList<QImage> images;
    images << textPage(QStringLiteral("a long first page|the quick brown fox"), 120);
    for (int i = 1; i < 22; ++i)
        images << textPage(QStringLiteral("page %1|lazy dog").arg(i + 1), 1);
    QVERIFY(morvex::writeTiff(d.filePath("in.tif"), images));
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--workers=2", "--profile=bitonal", "in.tif", "doc.djvu"},
                              dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList runs;
    static const QRegularExpression runLine(QStringLiteral("^Pages (\\d+-\\d+): "));
    for (const QString &line : r.outLines())
        if (const auto m = runLine.match(line); m.hasMatch())
            runs << m.captured(1);
    QCOMPARE(runs, (QStringList{"1-11", "12-22"}));
}

// Where nothing is shared the pages are coded as pages coded alone are: a document
// of one page, one bitonal page among colour pages, and pages with nothing alike.
void TstToolsSharedShapes::lonePagesStayAlone_data()
{
    QTest::addColumn<QString>("other"); // the document's second page
    QTest::newRow("one page") << "";
    QTest::newRow("one bitonal page among colour pages") << "colour";
    QTest::newRow("nothing alike") << "blank";
}

void TstToolsSharedShapes::lonePagesStayAlone()
{
    QFETCH(QString, other);
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QImage bitonal = textPage("the quick brown fox|jumps over the lazy dog", 3);
    QVERIFY(morvex::writeTiff(d.filePath("one.tif"), {bitonal}));
    QVERIFY(runTool("documenttodjvu", {"one.tif", "one.djvu"}, dir.path()).exitCode == 0);
    QStringList names{"one.tif"};
    if (!other.isEmpty()) {
        QImage page = bitonal.convertToFormat(QImage::Format_RGB32);
        page.fill(Qt::white);
        for (int y = 0; other == QLatin1String("colour") && y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, qRgb(x % 256, 200 - y % 100, 90));
        QVERIFY(morvex::writeTiff(d.filePath(other + ".tif"), {page}));
        names << other + ".tif";
    }
    QFile list(d.filePath("list.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(names.join('\n').toUtf8());
    list.close();
    const ToolRun r = runTool("documenttodjvu", {"--verbose", "--filelist=list.txt", "doc.djvu"}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString text = dump(d.filePath("doc.djvu"));
    QVERIFY(!text.contains("Djbz") && !text.contains("INCL"));
    // The bitonal pages of a document wait for the run's others, then are coded
    // alone, and say so.
    const int waited = other.isEmpty() ? 0 : other == QLatin1String("blank") ? 2 : 1;
    QCOMPARE(r.out.contains(QRegularExpression(QStringLiteral("\\nPages 1-2: [1-9]\\d* bytes, no shapes shared\\n"))), waited > 0);
    QCOMPARE(r.out.count(QStringLiteral("coded together with pages 1-2")), waited);
    QCOMPARE(pageCount(d.filePath("doc.djvu")), names.size());
    QCOMPARE(differing(inkOf(render(d.filePath("doc.djvu"), 1)), inkOf(render(d.filePath("one.djvu")))), 0);
    if (other == QLatin1String("colour"))
        QVERIFY(text.contains("BG44"));
}

QTEST_MAIN(TstToolsSharedShapes)
#include "tst_tools_sharedshapes.moc"
