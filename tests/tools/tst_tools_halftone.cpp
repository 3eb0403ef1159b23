// A grey page for a bitonal coder: print on a tinted or darker ground comes out as
// its letters, and only continuous tone as a dot screen.

#include "halftone.h"
#include "pixels.h"
#include "toolharness.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

using morvex::Plane;

namespace {

constexpr int kWidth = 1240, kHeight = 1700;
const QRect kBox(60, 160, 1100, 660);

// A 300 dpi page on grey paper with a line of body text above a box whose ground is
// `ground(x, y)` (box coordinates); `letters`, black on white, printed in the box.
// Softened like a scan, with noise the same on every run.
Plane scannedPage(const std::function<int(int, int)> &ground, const QImage &letters)
{
    const QImage body = printedLines(QSize(kWidth, 120), 36, QPoint(60, 70), 50, {"Body text set on the paper itself"});
    Plane page(kWidth, kHeight, 215);
    for (int y = 0; y < body.height(); ++y)
        for (int x = 0; x < kWidth; ++x)
            page.at(x, y) = uint8_t(40 + 175 * body.pixelColor(x, y).red() / 255);
    for (int y = 0; y < kBox.height(); ++y)
        for (int x = 0; x < kBox.width(); ++x) {
            const int g = ground(x, y), s = letters.isNull() ? 255 : letters.constScanLine(y)[x];
            page.at(kBox.left() + x, kBox.top() + y) = uint8_t(40 + (g - 40) * s / 255);
        }
    Plane soft = page;
    quint32 seed = 99;
    for (int y = 1; y + 1 < kHeight; ++y)
        for (int x = 1; x + 1 < kWidth; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += page.at(x + dx, y + dy) * (dx ? 1 : 2) * (dy ? 1 : 2);
            seed = seed * 1664525u + 1013904223u;
            soft.at(x, y) = uint8_t(std::clamp(sum / 16 + int(seed >> 29) - 4, 0, 255));
        }
    return soft;
}

// Twelve lines of print, `left` pixels from the box's edge.
QImage boxLetters(int left)
{
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("Letters on a tinted ground stay letters %1").arg(i);
    return printedLines(kBox.size(), 30, QPoint(left, 50), 50, lines);
}

} // namespace

class TstToolsHalftone : public QObject
{
    Q_OBJECT
private slots:
    void tintedPrintAndTone_data();
    void tintedPrintAndTone();
};

void TstToolsHalftone::tintedPrintAndTone_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("print");
    QTest::addColumn<int>("toneUpTo"); // tone measured where the scan is darker than this
    // A photographed page: its paper lit less towards one side, below the ink
    // threshold of the page there.
    QTest::newRow("print, tint darkening to one side") << 0 << true << 0;
    QTest::newRow("print, dark tint") << 1 << true << 0;
    // Cut short by the photograph's shaded edge, where the paper around pulls the
    // page's threshold above the tint.
    QTest::newRow("print, dark tint, up to the edge") << 5 << true << 0;
    QTest::newRow("tone, ramp") << 2 << false << 180;
    QTest::newRow("tone, shaded shapes") << 3 << false << 180;
    // Window frames on the light half: marks of a letter's size on a light ground
    // may pass for print, but the dark half, far from their ground, is tone.
    QTest::newRow("tone, ramp with small frames") << 4 << false << 80;
}

void TstToolsHalftone::tintedPrintAndTone()
{
    QFETCH(int, shape);
    QFETCH(bool, print);
    QFETCH(int, toneUpTo);
    const std::function<int(int, int)> grounds[] = {
        [](int x, int) { return 175 - 85 * x / kBox.width(); },
        [](int, int) { return 105; },
        [](int x, int) { return 30 + 190 * x / kBox.width(); },
        [](int x, int y) { return int(110 + 80 * std::sin(x / 37.0) * std::cos(y / 53.0)); },
        [](int x, int y) {
            const int fx = x % 60, fy = y % 70;
            const bool frame = x > kBox.width() / 2 && fx < 20 && fy < 26 && (fx < 4 || fx >= 16 || fy < 4 || fy >= 22);
            return frame ? 40 : 30 + 190 * x / kBox.width();
        },
        [](int x, int) { return x < 60 ? 80 : 105; },
    };
    const QImage letters = print ? boxLetters(shape == 5 ? 6 : 30) : QImage();
    const Plane grey = scannedPage(grounds[shape], letters);
    const Plane out = morvex::bitonalFromGrey(grey, 300, false);
    const QRect inner = kBox.adjusted(24, 24, -24, -24);
    if (print) {
        // Each letter's ink where it was printed, and no screen around it.
        qint64 ink = 0, missing = 0, extra = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const bool want = letters.constScanLine(y - kBox.top())[x - kBox.left()] < 128, got = out.at(x, y);
                ink += want;
                missing += want && !got;
                extra += got && !want;
            }
        QVERIFY(ink > 10000);
        QVERIFY2(missing < ink / 10 && extra < ink / 10,
                 qPrintable(QStringLiteral("ink %1, missing %2, extra %3").arg(ink).arg(missing).arg(extra)));
        return;
    }
    // The tone kept, 32 px squares (two screen cells) at a time, where the ground is
    // off the paper's tone: a threshold would make slabs of black and white.
    double error = 0, worst = 0;
    int squares = 0;
    for (int by = inner.top(); by + 32 <= inner.bottom(); by += 32)
        for (int bx = inner.left(); bx + 32 <= inner.right(); bx += 32) {
            int scan = 0, coded = 0;
            for (int y = by; y < by + 32; ++y)
                for (int x = bx; x < bx + 32; ++x) {
                    scan += grey.at(x, y);
                    coded += out.at(x, y) ? 0 : 255;
                }
            if (scan / 1024 > toneUpTo)
                continue;
            error += std::abs(scan - coded) / 1024.0;
            worst = std::max(worst, std::abs(scan - coded) / 1024.0);
            ++squares;
        }
    QVERIFY(squares > 100);
    QVERIFY2(error / squares < 20 && worst < 60,
             qPrintable(QStringLiteral("mean %1, worst %2").arg(error / squares).arg(worst)));
}

QTEST_MAIN(TstToolsHalftone)
#include "tst_tools_halftone.moc"
