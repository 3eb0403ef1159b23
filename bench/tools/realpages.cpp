/*
 * Builds scan-like test pages from real text: sourceText renders one page of a shipped PDF or DjVu
 * with an external tool into a cache folder and centres it on an A4 sheet. makeScanPage lays that
 * text, and for some kinds a coloured band, photographs or a photographed page, into a colour
 * content image and a black-on-white truth image. It then skews, tones, blurs, adds noise and
 * round-trips the content through JPEG to make the scan. sourceWords reuses the cached page to
 * place the document's own text-layer words on the same unskewed sheet. The helpers share no
 * state, and Noise is seeded per call, so each index gives the same page on every run.
 */
#include "realpages.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace benchpages {

namespace {

// If a document is absent its renderer fails, and sourceText then returns an empty image.
const char *kEnglishPdf = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
const char *kRussianDjvu = "/usr/share/doc/libdjvulibre-dev/djvulibre-book-ru.djvu";
const char *kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

// Pages of running text in both documents (title pages, tables of contents and
// blank pages left out).
const int kEnglishPages[] = {9, 10, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
// Both lists hold twelve pages, and callers index them modulo their size, so any index maps to a
// page.
const int kRussianPages[] = {10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25};

// Waits with no timeout. It returns true only for a normal exit with code 0, so a crash or a
// program that cannot start counts as failure.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Applies the same success test as run, but returns the captured standard output, or an empty
// array on any failure; standard error is not read.
QByteArray output(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

QString unescaped(const QString &s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i)
        out += s[i] == QLatin1Char('\\') && i + 1 < s.size() ? s[++i] : s[i];
    return out;
}

// Converts millimetres to pixels, rounded: 210 mm at 300 dpi is 2480.3, giving 2480.
int mm(double v, int dpi) { return qRound(v * dpi / 25.4); }

// Pseudo-random, fast and the same on every run.
struct Noise {
    quint32 s;
    // Each call advances the state once. Bits 8–15 and 16–23 give two bytes whose sum minus 255
    // spans -255..255 with a triangular spread, then scaled and truncated towards zero: with
    // amplitude 6, a=b=255 gives 6 and a=b=0 gives -6.
    int next(int amplitude)
    {
        s = s * 1664525u + 1013904223u;
        const int a = int((s >> 8) & 0xff), b = int((s >> 16) & 0xff);
        return (a + b - 255) * amplitude / 255; // a triangle around 0
    }
};

// Scan lines are read as QRgb, so the image must hold 32-bit pixels. The +2 rounds the division by
// 4. The outermost rows keep the source unblurred, and the outermost columns get only the vertical
// pass.
QImage blurred(const QImage &src)
{
    // [1 2 1] both ways: the softness of a scanner's optics at 300 dpi.
    QImage tmp = src.copy(), out = src.copy();
    const int w = src.width(), h = src.height();
    for (int y = 0; y < h; ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *d = reinterpret_cast<QRgb *>(tmp.scanLine(y));
        for (int x = 1; x + 1 < w; ++x)
            d[x] = qRgb((qRed(s[x - 1]) + 2 * qRed(s[x]) + qRed(s[x + 1]) + 2) / 4,
                        (qGreen(s[x - 1]) + 2 * qGreen(s[x]) + qGreen(s[x + 1]) + 2) / 4,
                        (qBlue(s[x - 1]) + 2 * qBlue(s[x]) + qBlue(s[x + 1]) + 2) / 4);
    }
    for (int y = 1; y + 1 < h; ++y) {
        const QRgb *u = reinterpret_cast<const QRgb *>(tmp.constScanLine(y - 1));
        const QRgb *m = reinterpret_cast<const QRgb *>(tmp.constScanLine(y));
        const QRgb *l = reinterpret_cast<const QRgb *>(tmp.constScanLine(y + 1));
        QRgb *d = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            d[x] = qRgb((qRed(u[x]) + 2 * qRed(m[x]) + qRed(l[x]) + 2) / 4,
                        (qGreen(u[x]) + 2 * qGreen(m[x]) + qGreen(l[x]) + 2) / 4,
                        (qBlue(u[x]) + 2 * qBlue(m[x]) + qBlue(l[x]) + 2) / 4);
    }
    return out;
}

// Rotates about the page centre into a same-sized image prefilled with fill. Corners the rotation
// uncovers show fill, and content turned past the edges is cut off.
QImage skewed(const QImage &src, double degrees, QColor fill)
{
    QImage out(src.size(), src.format());
    out.fill(fill);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(src.width() / 2.0, src.height() / 2.0);
    p.rotate(degrees);
    p.translate(-src.width() / 2.0, -src.height() / 2.0);
    p.drawImage(0, 0, src);
    return out;
}

// Maps the rectangle's centre through the same rotation as skewed, then shrinks each side by
// |sin|·(width+height) plus 8 px so the upright result stays inside the rotated one: at 1° a
// 600×400 rect loses ceil(17.45)+8 = 26, giving 574×374.
QRect skewedInner(const QRect &r, const QSize &page, double degrees)
{
    QTransform t;
    t.translate(page.width() / 2.0, page.height() / 2.0);
    t.rotate(degrees);
    t.translate(-page.width() / 2.0, -page.height() / 2.0);
    const QPointF c = t.map(QPointF(r.center()));
    const double s = std::abs(std::sin(degrees * M_PI / 180));
    const int shrink = int(std::ceil(s * (r.width() + r.height()))) + 8;
    const int w = r.width() - shrink, h = r.height() - shrink;
    return QRect(qRound(c.x() - w / 2.0), qRound(c.y() - h / 2.0), w, h);
}

// Paper tone with light falling off towards the corners and the binding edge.
void onPaper(QImage &img, QColor paper)
{
    // Each channel is scaled by the paper colour over 255 and by f. f drops by up to 10% from
    // centre to corner (squared distance over squared half-diagonal) and by up to 7% from left to
    // right: at the centre f is 0.965.
    const int w = img.width(), h = img.height();
    const double cx = w / 2.0, cy = h / 2.0, r2 = cx * cx + cy * cy;
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double f = (1.0 - 0.10 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2) * (1.0 - 0.07 * x / w);
            line[x] = qRgb(int(qRed(line[x]) * paper.red() * f / 255), int(qGreen(line[x]) * paper.green() * f / 255),
                           int(qBlue(line[x]) * paper.blue() * f / 255));
        }
    }
}

// Works on its own copy of img. Luminance noise of ±6 hits every channel, and for colour a ±2 term
// is added to red and taken from blue. The grey flag changes how many draws each pixel takes.
// Encoding at quality 85 and decoding in memory leaves JPEG artefacts.
QImage noisyJpeg(QImage img, quint32 seed, bool grey)
{
    Noise n{seed};
    for (int y = 0; y < img.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int d = n.next(6);
            const int dc = grey ? 0 : n.next(2);
            line[x] = qRgb(std::clamp(qRed(line[x]) + d + dc, 0, 255), std::clamp(qGreen(line[x]) + d, 0, 255),
                           std::clamp(qBlue(line[x]) + d - dc, 0, 255));
        }
    }
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    (grey ? img.convertToFormat(QImage::Format_Grayscale8) : img).save(&buf, "JPEG", 85);
    QImage back = QImage::fromData(jpeg, "JPEG");
    return grey ? back.convertToFormat(QImage::Format_Grayscale8) : back.convertToFormat(QImage::Format_RGB32);
}

// A missing file returns the null image unscaled. Otherwise each axis is scaled by the factor and
// rounded.
QImage photo(const char *name, double scale)
{
    const QImage img(QString::fromLatin1(kPhotos) + QLatin1String(name));
    if (img.isNull())
        return img;
    return img.convertToFormat(QImage::Format_RGB32)
        .scaled(qRound(img.width() * scale), qRound(img.height() * scale), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Ink of the source text laid on white in `ink`: the source's darkness becomes coverage.
void laySource(QImage &content, const QImage &source, QColor ink)
{
    // source must be one byte per pixel and at least content's size. Cover is 0 for white and 255
    // for black, so source 128 over white with ink 60 gives (255·128+60·127+127)/255 = 158.
    for (int y = 0; y < content.height(); ++y) {
        const uchar *s = source.constScanLine(y);
        QRgb *d = reinterpret_cast<QRgb *>(content.scanLine(y));
        for (int x = 0; x < content.width(); ++x) {
            const int cover = 255 - s[x];
            auto mix = [&](int base, int tone) { return (base * (255 - cover) + tone * cover + 127) / 255; };
            d[x] = qRgb(mix(qRed(d[x]), ink.red()), mix(qGreen(d[x]), ink.green()), mix(qBlue(d[x]), ink.blue()));
        }
    }
}

// A page of text as a camera sees it: its paper grey, lit unevenly (darker towards
// one corner, down to below the page's ink threshold), a little out of focus, noisy.
QImage photographedPage(const QImage &text, quint32 seed)
{
    QImage out(text.size(), QImage::Format_RGB32);
    const int w = text.width(), h = text.height();
    for (int y = 0; y < h; ++y) {
        const uchar *s = text.constScanLine(y);
        QRgb *d = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Light falls linearly from 235 at top-left to 125 at bottom-right, with x weighted 7
            // and y 3 out of 10. Each pixel lies between ink 35 and that light by its source
            // value, so paper at bottom-right ends at 125.
            const int light = int(235 - 110 * (7 * qint64(x) * h + 3 * qint64(y) * w) / (10 * qint64(w) * h)), ink = 35;
            const int v = ink + (light - ink) * s[x] / 255;
            d[x] = qRgb(v, v, v);
        }
    }
    // Two passes give roughly a [1 4 6 4 1]/16 blur.
    out = blurred(blurred(out));
    Noise n{seed};
    for (int y = 0; y < h; ++y) {
        QRgb *d = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Draws once per pixel for ±8 grey noise, the same for a given seed.
            const int v = std::clamp(qRed(d[x]) + n.next(8), 0, 255);
            d[x] = qRgb(v, v, v);
        }
    }
    return out;
}

} // namespace

// Covers all six enumerators; the empty return serves only values outside them.
QString kindName(RealKind kind)
{
    switch (kind) {
    case RealKind::GreyText: return QStringLiteral("grey text");
    case RealKind::ColourPhotos: return QStringLiteral("colour+photos");
    case RealKind::Bitonal: return QStringLiteral("bitonal");
    case RealKind::GreyPicture: return QStringLiteral("grey/bitonal");
    case RealKind::TextPhoto: return QStringLiteral("text photo/bitonal");
    case RealKind::GreyFigure: return QStringLiteral("grey+figure");
    }
    return {};
}

QImage sourceText(int index, int dpi, const QString &cacheDir)
{
    // Odd indexes are Russian and even ones English, and index/2 walks the list with wrap-around:
    // index 0 is English page 9, index 1 Russian page 10, and index 25 wraps back to Russian page
    // 10.
    const bool russian = index % 2;
    const int n = index / 2;
    const int page = russian ? kRussianPages[n % std::size(kRussianPages)] : kEnglishPages[n % std::size(kEnglishPages)];
    // Names cache files by language, page and dpi, and renders only when absent, so each
    // resolution has its own file and later runs reuse it. pdftoppm is given the stem and adds the
    // extension, while ddjvu is given the whole file name.
    const QString stem = QDir(cacheDir).filePath(QStringLiteral("%1-%2-%3").arg(russian ? "ru" : "en").arg(page).arg(dpi));
    const QString file = stem + QLatin1String(".pgm");
    if (!QFileInfo::exists(file)) {
        const bool ok = russian ? run("ddjvu", {"-format=pgm", QStringLiteral("-page=%1").arg(page),
                                                QStringLiteral("-scale=%1").arg(dpi), kRussianDjvu, file})
                                : run("pdftoppm", {"-r", QString::number(dpi), "-gray", "-singlefile", "-f", QString::number(page),
                                                   "-l", QString::number(page), kEnglishPdf, stem});
        // A zero exit that leaves no file also counts as failure.
        if (!ok || !QFileInfo::exists(file))
            return {};
    }
    const QImage raw = QImage(file).convertToFormat(QImage::Format_Grayscale8);
    if (raw.isNull())
        return raw;
    // Onto an A4 sheet, centred.
    QImage a4(mm(210, dpi), mm(297, dpi), QImage::Format_Grayscale8);
    a4.fill(255);
    QPainter p(&a4);
    // A raw page bigger than A4 gets a negative offset and is cropped evenly on both sides.
    p.drawImage((a4.width() - raw.width()) / 2, (a4.height() - raw.height()) / 2, raw);
    p.end();
    return a4;
}

ScanPage makeScanPage(RealKind kind, int index, int dpi, const QString &cacheDir)
{
    ScanPage out;
    const QImage source = sourceText(index, dpi, cacheDir);
    if (source.isNull())
        return out;
    out.source = index % 2 ? QStringLiteral("ru") : QStringLiteral("en");
    const int w = source.width(), h = source.height();
    // Magnitude runs 0.3–1.0° in ninths of 0.7, picked by (index·37)%10, and is negative when
    // index%3 is 1. Index 1 gives 7, so 0.3+0.7·7/9 = 0.844, negated to -0.844°.
    const double degrees = (0.3 + 0.7 * ((index * 37) % 10) / 9.0) * (index % 3 == 1 ? -1 : 1);

    QImage truthFlat = source.copy();
    QImage content(w, h, QImage::Format_RGB32);
    content.fill(Qt::white);
    QList<std::pair<QRect, QImage>> photos;
    QRect band;
    if (kind == RealKind::ColourPhotos) {
        // Photo scales grow with dpi. The coffee picture sits 20 mm from the right and 60 mm down,
        // the astronaut 20 mm in and 40 mm above the foot, and the band 28 mm down with 15 mm side
        // margins.
        const QImage coffee = photo("coffee.png", 1.5 * dpi / 300), astronaut = photo("astronaut.png", 1.4 * dpi / 300);
        photos.append({QRect(QPoint(w - mm(20, dpi) - coffee.width(), mm(60, dpi)), coffee.size()), coffee});
        photos.append({QRect(QPoint(mm(20, dpi), h - mm(40, dpi) - astronaut.height()), astronaut.size()), astronaut});
        band = QRect(mm(15, dpi), mm(28, dpi), w - mm(30, dpi), mm(14, dpi));
    } else if (kind == RealKind::GreyPicture || kind == RealKind::TextPhoto) {
        const QImage camera = photo("camera.png", 1.6 * dpi / 300);
        photos.append({QRect(QPoint(w - mm(20, dpi) - camera.width(), mm(110, dpi)), camera.size()), camera});
    } else if (kind == RealKind::GreyFigure) {
        const QImage camera = photo("camera.png", 1.9 * dpi / 300);
        photos.append({QRect(QPoint(mm(20, dpi), mm(100, dpi)), camera.size()), camera});
    }
    // The photographed page: a part of the next source page, smaller, at the foot.
    QRect figure;
    QImage figureImage;
    if (kind == RealKind::TextPhoto) {
        // index+1 flips the parity, so the photographed page is from the other document. If it
        // cannot be rendered, the result carries source but a null page.
        const QImage other = sourceText(index + 1, dpi, cacheDir);
        if (other.isNull())
            return out;
        // Takes a 140×100 mm cut 30 mm in and 45 mm down, scaled to 70% (98×70 mm) and placed 20
        // mm in and 190 mm down.
        const QImage part = other.copy(QRect(mm(30, dpi), mm(45, dpi), mm(140, dpi), mm(100, dpi)));
        out.figureText = part.scaled(part.size() * 0.7, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
        figure = QRect(QPoint(mm(20, dpi), mm(190, dpi)), out.figureText.size());
        figureImage = photographedPage(out.figureText, quint32(index + 11));
        QImage flat(w, h, QImage::Format_Grayscale8);
        flat.fill(255);
        QPainter p(&flat);
        p.drawImage(figure.topLeft(), out.figureText);
        p.end();
        // The figure's text is kept apart from truth, where the area around the figure is whitened
        // below.
        out.figureTruth = skewed(flat, degrees, Qt::white);
        out.textFigures << skewedInner(figure, source.size(), degrees);
    }
    // Text does not run under photographs.
    for (const auto &ph : photos) {
        // Because laySource reads truthFlat, clearing a 2 mm margin here removes that text from
        // both truth and the printed content, keeping them equal.
        QPainter p(&truthFlat);
        p.fillRect(ph.first.adjusted(-mm(2, dpi), -mm(2, dpi), mm(2, dpi), mm(2, dpi)), Qt::white);
    }
    if (!figure.isNull()) {
        QPainter p(&truthFlat);
        p.fillRect(figure.adjusted(-mm(2, dpi), -mm(2, dpi), mm(2, dpi), mm(2, dpi)), Qt::white);
    }
    if (!band.isNull()) {
        QPainter p(&content);
        p.fillRect(band, QColor(190, 214, 242));
    }
    const QColor ink = kind == RealKind::ColourPhotos ? (index % 2 ? QColor(40, 44, 96) : QColor(66, 52, 44))
                                                      : QColor(60, 60, 60);
    // Order matters: the band first, text blended over it, then photographs and figure drawn
    // opaque on top.
    laySource(content, truthFlat, kind == RealKind::Bitonal ? QColor(Qt::black) : ink);
    for (const auto &ph : photos) {
        QPainter p(&content);
        p.drawImage(ph.first.topLeft(), ph.second);
    }
    if (!figure.isNull()) {
        QPainter p(&content);
        p.drawImage(figure.topLeft(), figureImage);
    }
    // Rotated exactly like the scan, so truth lines up with it pixel for pixel. It stays
    // Grayscale8, which the byte-wise text-area loop below relies on.
    out.truth = skewed(truthFlat, degrees, Qt::white);
    for (const auto &ph : photos) {
        out.pictures << skewedInner(ph.first, source.size(), degrees);
        out.photoRects << ph.first;
    }
    // Composes the same centred rotation as skewed, mapping photoRects onto the scan.
    out.skew.translate(w / 2.0, h / 2.0);
    out.skew.rotate(degrees);
    out.skew.translate(-w / 2.0, -h / 2.0);
    QImage scan = skewed(content, degrees, Qt::white);
    // Bitonal keeps plain white paper so thresholding sees no tone or fall-off.
    if (kind != RealKind::Bitonal)
        onPaper(scan, kind == RealKind::ColourPhotos ? QColor(246, 234, 208) : QColor(214, 214, 214));
    scan = blurred(scan);
    const bool grey = kind != RealKind::ColourPhotos;
    if (kind == RealKind::Bitonal) {
        // Takes a separate seed (index+7) from the JPEG noise (index+1), so the extra ±20 grey
        // noise differs from the first. It roughens edges before the 128-level threshold, done
        // without dithering.
        Noise n{quint32(index + 7)};
        QImage g = noisyJpeg(scan, quint32(index + 1), true);
        for (int y = 0; y < g.height(); ++y) {
            uchar *line = g.scanLine(y);
            for (int x = 0; x < g.width(); ++x)
                line[x] = uchar(std::clamp(line[x] + n.next(20), 0, 255));
        }
        out.page = g.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    } else {
        out.page = noisyJpeg(scan, quint32(index + 1), grey);
    }
    // 300 dpi is 11811 dots per metre.
    const int dpm = qRound(dpi / 0.0254);
    out.page.setDotsPerMeterX(dpm);
    out.page.setDotsPerMeterY(dpm);

    // The text area: the bounds of the set text.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const uchar *line = out.truth.constScanLine(y);
        for (int x = 0; x < w; ++x)
            if (line[x] < 128) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    out.textArea = x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1)).adjusted(-4, -4, 4, 4) & QRect(0, 0, w, h);
    return out;
}

QList<SourceWord> sourceWords(int index, int dpi, const QString &cacheDir)
{
    if (sourceText(index, dpi, cacheDir).isNull()) // renders the page into the cache
        return {};
    const bool russian = index % 2;
    const int n = index / 2;
    // Must pick the page exactly as sourceText does, or words will belong to another page.
    const int page = russian ? kRussianPages[n % std::size(kRussianPages)] : kEnglishPages[n % std::size(kEnglishPages)];
    const QString file = QDir(cacheDir).filePath(QStringLiteral("%1-%2-%3.pgm").arg(russian ? "ru" : "en").arg(page).arg(dpi));
    // Reads only the image header, to repeat sourceText's centring offset.
    const QSize raw = QImageReader(file).size();
    const QPoint offset((mm(210, dpi) - raw.width()) / 2, (mm(297, dpi) - raw.height()) / 2);
    QList<SourceWord> words;
    const QString num = QString::number(page);
    if (russian) {
        const QString size = QString::fromUtf8(output("djvused", {kRussianDjvu, "-e", "select " + num + "; size"}));
        static const QRegularExpression wh("width=(\\d+) height=(\\d+)");
        const auto m = wh.match(size);
        if (!m.hasMatch())
            return {};
        // djvused gives the page size in the document's own pixels; sx and sy scale those to the
        // rendered image.
        const double sx = double(raw.width()) / m.captured(1).toDouble(), sy = double(raw.height()) / m.captured(2).toDouble();
        const int h = m.captured(2).toInt();
        const QString txt = QString::fromUtf8(output("djvutxt", {"--page=" + num, "--detail=word", kRussianDjvu}));
        // The quoted word may hold backslash escapes, undone by unescaped.
        static const QRegularExpression word("\\(word (\\d+) (\\d+) (\\d+) (\\d+)\\s+\"((?:[^\"\\\\]|\\\\.)*)\"");
        for (auto it = word.globalMatch(txt); it.hasNext();) {
            const auto w = it.next();
            // DjVu measures y from the bottom, so top is h minus ymax and bottom is h minus ymin:
            // with h 3000 and y 2800–2850, the box runs 150–200 before scaling.
            const QRect box(QPoint(qRound(w.captured(1).toInt() * sx), qRound((h - w.captured(4).toInt()) * sy)),
                            QPoint(qRound(w.captured(3).toInt() * sx), qRound((h - w.captured(2).toInt()) * sy)));
            words.append({box.translated(offset), unescaped(w.captured(5))});
        }
    } else {
        const QString html = QString::fromUtf8(output("pdftotext", {"-f", num, "-l", num, "-bbox", kEnglishPdf, "-"}));
        static const QRegularExpression word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                                             "yMax=\"([\\d.]+)\">([^<]*)</word>");
        // pdftotext gives points (1/72 in), so 72 pt becomes 300 px at 300 dpi.
        const double s = dpi / 72.0;
        for (auto it = word.globalMatch(html); it.hasNext();) {
            const auto w = it.next();
            const QRect box(QPoint(qRound(w.captured(1).toDouble() * s), qRound(w.captured(2).toDouble() * s)),
                            QPoint(qRound(w.captured(3).toDouble() * s), qRound(w.captured(4).toDouble() * s)));
            QString text = w.captured(5);
            text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
            words.append({box.translated(offset), text});
        }
    }
    return words;
}

} // namespace benchpages
