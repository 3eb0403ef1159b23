// The paper of a mixed-raster background: what is noise and glyph rim takes the
// paper's tone, while pictures, tinted areas and the text's own cells keep theirs;
// and how a page with pictures has its background coded.

#include "pagecoding.h"
#include "pagepainter.h"
#include "background.h"
#include "pixels.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace morvex;
Q_DECLARE_METATYPE(morvex::fixtures::PageKind)

class TstToolsBackground : public QObject {
    Q_OBJECT
private slots:
    void evenPaper_data();
    void evenPaper();
    void cellsInBlocks_data();
    void cellsInBlocks();
    void backgroundOfAScan_data();
    void backgroundOfAScan();
};

namespace {

// A synthetic background layer: paper with noise inside the tolerance, a block of
// text cells (don't-care) ringed by dark rim cells, a tinted band, and a textured
// picture; `tone` has each cell's level without the noise.
struct Sample {
    Layer layer;
    Plane keep;
    Plane tone;
    QRect text, rim, band, picture;
};

constexpr int kPaper = 200, kBand = 160, kNoise = 4;

Sample sample(bool grey, bool denseText)
{
    Sample s;
    const int w = 90, h = 70;
    s.layer.image = QImage(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    s.layer.dontCare = Plane(w, h);
    s.keep = Plane(w, h);
    s.tone = Plane(w, h);
    // Dense text: a block of text cells with one-cell gaps, no paper of its own anywhere
    // near; otherwise a short word.
    s.text = denseText ? QRect(10, 10, 30, 24) : QRect(20, 20, 8, 4);
    s.rim = s.text.adjusted(-2, -2, 2, 2);
    s.band = QRect(50, 4, 34, 14);
    s.picture = QRect(6, 44, 20, 20);
    quint32 seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 16) % (2 * kNoise + 1)) - kNoise;
            int level = kPaper + noise;
            int tone = kPaper;
            if (s.band.contains(x, y))
                level = (tone = kBand) + noise;
            if (s.rim.contains(x, y))
                level = kPaper - 60;
            if (s.text.contains(x, y)) {
                const bool gap = denseText && (x % 3 == 0) && (y % 3 == 0);
                s.layer.dontCare.at(x, y) = !gap;
                level = gap ? kPaper - 70 : 255;
            }
            if (s.picture.contains(x, y)) {
                s.keep.at(x, y) = 1;
                level = ((x / 2 + y / 2) % 2) ? 40 : 220;
                tone = level;
            }
            s.tone.at(x, y) = uint8_t(tone);
            if (grey)
                s.layer.image.scanLine(y)[x] = uchar(level);
            else // a warm paper: each channel its own level, the luminance `level`
                reinterpret_cast<QRgb *>(s.layer.image.scanLine(y))[x] = qRgb(std::min(255, level + 10), level, level - 15);
        }
    return s;
}

int levelAt(const QImage &image, int x, int y)
{
    if (image.format() == QImage::Format_Grayscale8)
        return image.constScanLine(y)[x];
    const QRgb v = reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
    return (77 * qRed(v) + 150 * qGreen(v) + 29 * qBlue(v)) >> 8;
}

enum class Picture { None, Photograph, Drawing };

// A photograph's colour changes from one pixel to the next; a drawing's is smooth.
void paint(QImage &page, const QRect &area, Picture picture)
{
    QPainter p(&page);
    if (picture == Picture::Drawing) {
        QLinearGradient ramp(area.topLeft(), area.bottomRight());
        ramp.setColorAt(0, QColor(30, 60, 140));
        ramp.setColorAt(1, QColor(230, 200, 90));
        p.fillRect(area, ramp);
        return;
    }
    quint32 seed = 11;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3) {
            seed = seed * 1664525u + 1013904223u;
            p.fillRect(QRect(x, y, 3, 3), QColor::fromHsv(int(seed >> 8) % 360, 120 + int(seed >> 20) % 100, 90 + int(seed >> 12) % 120));
        }
}

// A scanner's softness and a JPEG round trip, as the pages users scan arrive.
QImage scanned(const QImage &page)
{
    QImage soft = page.convertToFormat(QImage::Format_RGB32).scaled(page.width() / 2, page.height() / 2, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation)
                      .scaled(page.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    const bool grey = page.format() == QImage::Format_Grayscale8;
    (grey ? soft.convertToFormat(QImage::Format_Grayscale8) : soft).save(&buffer, "JPEG", 85);
    QImage back = QImage::fromData(jpeg, "JPEG");
    back = grey ? back.convertToFormat(QImage::Format_Grayscale8) : back.convertToFormat(QImage::Format_RGB32);
    back.setDotsPerMeterX(page.dotsPerMeterX());
    back.setDotsPerMeterY(page.dotsPerMeterY());
    return back;
}

} // namespace

Q_DECLARE_METATYPE(Picture)

void TstToolsBackground::evenPaper_data()
{
    QTest::addColumn<bool>("grey");
    QTest::addColumn<bool>("denseText");
    QTest::newRow("grey") << true << false;
    QTest::newRow("colour") << false << false;
    // Squares inside the text have no paper of their own: they take their neighbours'.
    QTest::newRow("grey, dense text") << true << true;
    QTest::newRow("colour, dense text") << false << true;
}

void TstToolsBackground::evenPaper()
{
    QFETCH(bool, grey);
    QFETCH(bool, denseText);
    Sample s = sample(grey, denseText);
    const QImage before = s.layer.image.copy();
    PaperReach reach;
    reach.nearText = 3;
    reach.tile = 6;
    reach.tolerance = 8;
    morvex::evenPaper(s.layer, s.keep, reach);
    const QImage &after = s.layer.image;
    QCOMPARE(after.format(), before.format());
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const QString at = QStringLiteral("cell %1,%2").arg(x).arg(y);
            const int got = levelAt(after, x, y);
            if (s.picture.contains(x, y) || s.layer.dontCare.at(x, y)) {
                // Pictures and the text's own cells are not the paper's business.
                QVERIFY2(after.pixel(x, y) == before.pixel(x, y), qPrintable(at));
            } else if (s.rim.contains(x, y)) {
                // A glyph's rim and the gaps between dense letters take the paper's tone.
                QVERIFY2(qAbs(got - kPaper) <= 2, qPrintable(at + QStringLiteral(": %1").arg(got)));
            } else {
                // Noise goes; the band stays a band, its edge where it was; a cell may move
                // by at most the tolerance.
                QVERIFY2(qAbs(got - s.tone.at(x, y)) <= reach.tolerance, qPrintable(at + QStringLiteral(": %1").arg(got)));
                const bool inner = !s.band.adjusted(-reach.tile, -reach.tile, reach.tile, reach.tile).contains(x, y)
                                   || s.band.adjusted(reach.tile, reach.tile, -reach.tile, -reach.tile).contains(x, y);
                if (inner)
                    QVERIFY2(qAbs(got - s.tone.at(x, y)) <= 2, qPrintable(at + QStringLiteral(": %1").arg(got)));
            }
        }
}

void TstToolsBackground::cellsInBlocks_data()
{
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<QRect>("cells"); // the cells of block (1, 0), a 12-pixel block
    // Cells are laid from the page's bottom edge: a height no multiple of the factor
    // cuts the top row of cells short, and shifts every row against the blocks.
    QTest::newRow("factor 2") << 2 << 36 << QRect(QPoint(6, 0), QPoint(11, 5));
    QTest::newRow("factor 3, short by 2") << 3 << 34 << QRect(QPoint(4, 0), QPoint(7, 4));
    QTest::newRow("factor 3, whole") << 3 << 36 << QRect(QPoint(4, 0), QPoint(7, 3));
    QTest::newRow("factor 4, short by 3") << 4 << 33 << QRect(QPoint(3, 0), QPoint(5, 3));
}

void TstToolsBackground::cellsInBlocks()
{
    QFETCH(int, factor);
    QFETCH(int, pageHeight);
    QFETCH(QRect, cells);
    Plane blocks(3, 3);
    blocks.at(1, 0) = 1;
    const int wide = 36 / factor, high = (pageHeight + factor - 1) / factor;
    const Plane got = morvex::cellsInBlocks(blocks, 12, factor, wide, high, pageHeight);
    QCOMPARE(got.width, wide);
    QCOMPARE(got.height, high);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            QVERIFY2(bool(got.at(x, y)) == cells.contains(x, y), qPrintable(QStringLiteral("cell %1,%2").arg(x).arg(y)));
}

void TstToolsBackground::backgroundOfAScan_data()
{
    QTest::addColumn<fixtures::PageKind>("kind");
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<bool>("fullChroma");
    QTest::newRow("grey, photograph") << fixtures::PageKind::GreyText << Picture::Photograph << false;
    QTest::newRow("grey, text alone") << fixtures::PageKind::GreyText << Picture::None << false;
    QTest::newRow("colour, photograph") << fixtures::PageKind::ColourPicture << Picture::Photograph << true;
    // Smooth colour has no detail for full chroma to keep.
    QTest::newRow("colour, drawing") << fixtures::PageKind::ColourPicture << Picture::Drawing << false;
    QTest::newRow("colour, text alone") << fixtures::PageKind::ColourPicture << Picture::None << false;
}

// On a soft, JPEG-coded scan the background beside the text is the paper: no cell
// there keeps a glyph's rim or the ringing around it.
void TstToolsBackground::backgroundOfAScan()
{
    QFETCH(fixtures::PageKind, kind);
    QFETCH(Picture, picture);
    QFETCH(bool, fullChroma);
    fixtures::DrawnPage drawn = fixtures::drawPage({kind, 300, 90, 110, 3, picture != Picture::None});
    if (picture != Picture::None)
        paint(drawn.page, drawn.pictureRect, picture);
    const QImage page = scanned(drawn.page);
    QTemporaryDir dir;
    auto parsed = parseEncoderArgs({"--profile=scan", "in.tif", "out.djvu"});
    const auto prepared = preparePage(page, std::get<EncodeOptions>(parsed), dir.path());
    QVERIFY(std::holds_alternative<PreparedPage>(prepared));
    const PreparedPage &p = std::get<PreparedPage>(prepared);
    QCOMPARE(p.kind, QStringLiteral("mixed raster"));
    const auto bgStep = std::find_if(p.steps.begin(), p.steps.end(), [&](const auto &step) {
        return step.second.last() == dir.filePath("bg.djvu");
    });
    QVERIFY(bgStep != p.steps.end());
    QCOMPARE(bgStep->second.contains("-crcbfull"), fullChroma);

    const QImage bg(dir.filePath("bg.pnm"));
    QVERIFY(!bg.isNull());
    const int factor = (page.width() + bg.width() - 1) / bg.width();
    QCOMPARE(factor, picture != Picture::None ? 2 : 3);
    const QImage careless(dir.filePath("bg-mask.pbm"));
    QVERIFY(!careless.isNull());
    auto dontCare = [&](int x, int y) { return qGray(careless.pixel(x, y)) < 128; }; // black in the mask
    // The paper's tone: the commonest level of the background.
    std::array<int, 256> histogram{};
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x)
            if (!dontCare(x, y))
                ++histogram[size_t(levelAt(bg, x, y))];
    const int paper = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    // The picture's cells with the picture finder's margin of a block and more.
    const QRect pictureCells = picture != Picture::None ? QRect(drawn.pictureRect.topLeft() / factor, drawn.pictureRect.size() / factor)
                                             .adjusted(-16, -16, 16, 16)
                                       : QRect();
    qsizetype cells = 0, off = 0;
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x) {
            if (pictureCells.contains(x, y) || dontCare(x, y))
                continue;
            bool besideText = false;
            for (int dy = -3; dy <= 3 && !besideText; ++dy)
                for (int dx = -3; dx <= 3 && !besideText; ++dx)
                    besideText = bg.rect().contains(x + dx, y + dy) && dontCare(x + dx, y + dy);
            if (!besideText)
                continue; // a speck the mask left out stays where it is
            ++cells;
            off += qAbs(levelAt(bg, x, y) - paper) > 12;
        }
    QVERIFY(cells > bg.width() * bg.height() / 20);
    QVERIFY2(off == 0, qPrintable(QStringLiteral("%1 of %2 cells off the paper's tone %3").arg(off).arg(cells).arg(paper)));
}

QTEST_MAIN(TstToolsBackground)
#include "tst_tools_background.moc"
