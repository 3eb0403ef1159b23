// bench-tools [--pages=N] [--real=N] [--dpi=D] [--rounds=R] [--doc=P] [--shared=S] [--shared-from=en|ru] [--crops=DIR]
//             [--only=KIND] [--keep=DIR] [--ours-only] [--fresh-memory] [--halo-profile]
// (--only: the kinds whose name holds KIND; targets of the others then read unknown;
// --keep: the pages go to DIR as TIFF files too)
// Codes two sets of A4 pages with documenttodjvu and, in the same run, with the
// free tools a Linux user has: c44 on the whole page, cjb2 lossless and -lossy,
// minidjvu lossless and -l. The real set is made from documents and photographs
// Debian ships, with scan effects (see realpages.h); the drawn set comes from the
// suite's own page painter. Per page kind and coder it prints bytes, seconds,
// text difference, extra and missing ink, glyph-core luminance, photo PSNR, the
// halo along photo borders and the tone of pictures (median over pages, with the
// spread), the encoder's own page preparation timed in this process, and the
// seconds a page of a P-page document takes (median of R rounds, alternating with
// a baseline), wall and CPU; and an S-page bitonal document set in one font, whose
// pages share their letters' shapes, against the sum of its pages coded alone
// (--shared-from: its pages from the English PDF, the default, or the Russian book).
// --halo-profile: where along photo borders the encoder's error sits, page by page.
// --fresh-memory: the preparation timed under the C library's own allocator
// settings rather than the encoder's.

#include "BenchTarget.h"
#include "encoder.h"
#include "pagecoding.h"
#include "pagepainter.h"
#include "pixels.h"
#include "rasterfiles.h"
#include "realpages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

using namespace morvex;
using namespace benchpages;

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU seconds of the finished children: user and system, all their processes.
double childCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double timedRun(const QString &program, const QStringList &args, const QString &workDir = {}, int workers = 0)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    if (workers) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVEX_WORKERS", QString::number(workers));
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start();
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(args.join(' ')));
        std::exit(2);
    }
    return s;
}

QImage decode(const QString &djvu, const QString &tmp, int page = 1)
{
    timedRun("ddjvu", {"-format=ppm", QStringLiteral("-page=%1").arg(page), djvu, tmp});
    return QImage(tmp).convertToFormat(QImage::Format_RGB32);
}

// What the reader sees, against what was set.
struct Metrics {
    double differ = NAN, extra = NAN, missing = NAN, coreScan = NAN, coreOurs = NAN, psnr = NAN, tone = NAN;
    double halo = NAN; // luminance error along photo borders beyond the error inside them
    double figureDiffer = NAN, figureMissing = NAN; // over a photographed page of text
};

// Signed distance from a photo's border on the laid page: negative inside.
double borderDistance(const QRect &r, QPointF f)
{
    const double dx = std::max(r.left() - f.x(), f.x() - (r.left() + r.width()));
    const double dy = std::max(r.top() - f.y(), f.y() - (r.top() + r.height()));
    return dx > 0 || dy > 0 ? std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) : std::max(dx, dy);
}

// Calls `visit(distance, scan, decoded)` for each pixel within 8 px of a photo's
// border or deeper inside it.
template<typename Visit>
void photoBorderPixels(const ScanPage &page, const QImage &scan, const QImage &dec, Visit visit)
{
    const QTransform toFlat = page.skew.inverted();
    for (const QRect &r : page.photoRects) {
        const QRect box = page.skew.mapRect(r).adjusted(-8, -8, 8, 8) & scan.rect() & dec.rect();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const uchar *s = scan.constScanLine(y), *d = dec.constScanLine(y);
            for (int x = box.left(); x <= box.right(); ++x)
                visit(borderDistance(r, toFlat.map(QPointF(x, y))), s[x], d[x]);
        }
    }
}

// A halo is error that gathers at a photo's border: the mean luminance error in a
// band 4 px either side of the border, less the mean error deeper inside.
double haloLevels(const ScanPage &page, const QImage &scan, const QImage &dec)
{
    double band = 0, inner = 0;
    qint64 nBand = 0, nInner = 0;
    photoBorderPixels(page, scan, dec, [&](double dist, int s, int d) {
        const int e = std::abs(s - d);
        if (std::abs(dist) < 4) {
            band += e;
            ++nBand;
        } else if (dist < -8) {
            inner += e;
            ++nInner;
        }
    });
    return nBand && nInner ? band / double(nBand) - inner / double(nInner) : NAN;
}

// Where along the border the error sits: per pixel of distance, the mean error and
// the mean of scan and decoded page.
void printHaloProfile(const QString &name, const ScanPage &page, const QImage &scan, const QImage &dec)
{
    constexpr int kReach = 8;
    std::array<double, 2 * kReach + 1> err{}, sum{}, got{};
    std::array<qint64, 2 * kReach + 1> n{};
    photoBorderPixels(page, scan, dec, [&](double dist, int s, int d) {
        const int i = int(std::floor(dist)) + kReach;
        if (i < 0 || i > 2 * kReach)
            return;
        err[size_t(i)] += std::abs(s - d);
        sum[size_t(i)] += s;
        got[size_t(i)] += d;
        ++n[size_t(i)];
    });
    std::printf("halo profile %s: %.2f\n  dist  ", qPrintable(name), haloLevels(page, scan, dec));
    for (int i = 0; i <= 2 * kReach; ++i)
        std::printf("%5d", i - kReach);
    for (auto [label, v] : {std::pair{"\n  error ", &err}, {"\n  scan  ", &sum}, {"\n  coded ", &got}}) {
        std::printf("%s", label);
        for (size_t i = 0; i < v->size(); ++i)
            std::printf("%5.0f", n[i] ? (*v)[i] / double(n[i]) : 0.0);
    }
    std::printf("\n");
}

QImage grey8(const QImage &img) { return img.convertToFormat(QImage::Format_Grayscale8); }

bool inAny(const QList<QRect> &rects, int x, int y)
{
    for (const QRect &r : rects)
        if (r.adjusted(-16, -16, 16, 16).contains(x, y))
            return true;
    return false;
}

Metrics measure(const ScanPage &page, const QImage &decoded)
{
    Metrics m;
    const QImage truth = grey8(page.truth), dec = grey8(decoded), scan = grey8(page.page);
    const QRect area = page.textArea & truth.rect() & dec.rect();
    qint64 total = 0, differ = 0, extra = 0, missing = 0, ink = 0, cores = 0;
    double coreScan = 0, coreOurs = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *t = truth.constScanLine(y), *d = dec.constScanLine(y), *s = scan.constScanLine(y);
        const uchar *tu = truth.constScanLine(std::max(0, y - 1)), *td = truth.constScanLine(std::min(truth.height() - 1, y + 1));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (inAny(page.pictures, x, y) || inAny(page.textFigures, x, y))
                continue;
            ++total;
            const bool want = t[x] < 128, got = d[x] < 128;
            ink += want;
            differ += want != got;
            extra += got && !want;
            missing += want && !got;
            // The core of a glyph: solid ink with solid ink on all four sides.
            if (t[x] < 40 && x > 0 && x + 1 < truth.width() && t[x - 1] < 40 && t[x + 1] < 40 && tu[x] < 40 && td[x] < 40) {
                ++cores;
                coreScan += s[x];
                coreOurs += d[x];
            }
        }
    }
    if (total) {
        m.differ = double(differ) / double(total);
        m.extra = ink ? double(extra) / double(ink) : NAN;
        m.missing = ink ? double(missing) / double(ink) : NAN;
    }
    if (cores) {
        m.coreScan = coreScan / double(cores);
        m.coreOurs = coreOurs / double(cores);
    }
    if (!page.pictures.isEmpty()) {
        double se = 0, tone = 0;
        qint64 n = 0, blocks = 0;
        const QImage a = page.page.convertToFormat(QImage::Format_RGB32), b = decoded.convertToFormat(QImage::Format_RGB32);
        for (const QRect &r0 : page.pictures) {
            const QRect r = r0 & a.rect() & b.rect();
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const QRgb *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
                const QRgb *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
                for (int x = r.left(); x <= r.right(); ++x) {
                    const int dr = qRed(la[x]) - qRed(lb[x]), dg = qGreen(la[x]) - qGreen(lb[x]), db = qBlue(la[x]) - qBlue(lb[x]);
                    se += dr * dr + dg * dg + db * db;
                    n += 3;
                }
            }
            // Tone: means over 32x32 pixels (2.7 mm, two cells of the encoder's screen), so a
            // halftone counts as the grey it stands for.
            constexpr int kTone = 32;
            for (int by = r.top(); by + kTone <= r.bottom(); by += kTone)
                for (int bx = r.left(); bx + kTone <= r.right(); bx += kTone) {
                    int sa = 0, sb = 0;
                    for (int y = by; y < by + kTone; ++y) {
                        const uchar *ga = scan.constScanLine(y), *gb = dec.constScanLine(y);
                        for (int x = bx; x < bx + kTone; ++x) {
                            sa += ga[x];
                            sb += gb[x];
                        }
                    }
                    tone += std::abs(sa - sb) / double(kTone * kTone);
                    ++blocks;
                }
        }
        if (n)
            m.psnr = se <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
        if (blocks)
            m.tone = tone / double(blocks);
    }
    if (!page.photoRects.isEmpty())
        m.halo = haloLevels(page, scan, dec);
    if (!page.textFigures.isEmpty()) {
        const QImage ft = grey8(page.figureTruth);
        qint64 n = 0, differ = 0, ink = 0, missing = 0;
        for (const QRect &r0 : page.textFigures) {
            const QRect r = r0 & ft.rect() & dec.rect();
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const uchar *t = ft.constScanLine(y), *d = dec.constScanLine(y);
                for (int x = r.left(); x <= r.right(); ++x) {
                    const bool want = t[x] < 128, got = d[x] < 128;
                    ++n;
                    ink += want;
                    differ += want != got;
                    missing += want && !got;
                }
            }
        }
        if (n)
            m.figureDiffer = double(differ) / double(n);
        if (ink)
            m.figureMissing = double(missing) / double(ink);
    }
    return m;
}

// The words Tesseract reads in `img` (one thread, a block of text), lower case,
// three letters or more.
QStringList ocrWords(const QImage &img, const QString &path)
{
    if (img.isNull() || !img.save(path))
        return {};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMP_THREAD_LIMIT", "1");
    p.setProcessEnvironment(env);
    p.start("tesseract", {path, "-", "-l", "rus+eng", "--psm", "6"});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QStringList words;
    for (QString w : QString::fromUtf8(p.readAllStandardOutput()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        w = w.toLower().remove(QRegularExpression("[^\\p{L}\\p{N}]"));
        if (w.size() >= 3)
            words << w;
    }
    return words;
}

// The share of `want` (counted with repeats) that `got` holds too.
double wordsKept(const QStringList &want, QStringList got)
{
    if (want.isEmpty())
        return NAN;
    int kept = 0;
    for (const QString &w : want)
        if (got.removeOne(w))
            ++kept;
    return double(kept) / double(want.size());
}

struct Series {
    bench::Rounds bytes, seconds, differ, extra, missing, coreScan, coreOurs, psnr, tone, halo, coreDelta;
    bench::Rounds figureDiffer, figureMissing, figureWords, figureWordsVsScan;
    void add(double b, double s, const Metrics &m)
    {
        if (!std::isnan(m.coreOurs))
            coreDelta.add(std::abs(m.coreOurs - m.coreScan));
        bytes.add(b);
        seconds.add(s);
        for (auto [r, v] : {std::pair{&differ, m.differ}, {&extra, m.extra}, {&missing, m.missing}, {&coreScan, m.coreScan},
                            {&coreOurs, m.coreOurs}, {&psnr, m.psnr}, {&tone, m.tone}, {&halo, m.halo},
                            {&figureDiffer, m.figureDiffer}, {&figureMissing, m.figureMissing}})
            if (!std::isnan(v))
                r->add(v);
    }
};

struct Coder {
    QString name;
    bool bitonalInput; // reads a 1-bit page
    QString program;
    QStringList options;
};

QString cell(const bench::Rounds &r, double scale, int decimals)
{
    if (r.empty())
        return QStringLiteral("-");
    if (r.count() == 1 || r.low() == r.high())
        return QString::number(r.median() * scale, 'f', decimals);
    return QStringLiteral("%1 [%2-%3]").arg(r.median() * scale, 0, 'f', decimals).arg(r.low() * scale, 0, 'f', decimals)
        .arg(r.high() * scale, 0, 'f', decimals);
}

void saveCrop(const QString &dir, const QString &name, const QImage &img, const QRect &r)
{
    if (!dir.isEmpty() && !img.isNull())
        img.copy(r).save(QDir(dir).filePath(name + ".png"));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int drawn = 2, real = 3, dpi = 300, rounds = 5, docPages = 20, sharedPages = 12;
    QString crops, only, keep;
    bool oursOnly = false, freshMemory = false, haloProfile = false, sharedRussian = false;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith("--pages="))
            drawn = a.mid(8).toInt();
        else if (a.startsWith("--real="))
            real = a.mid(7).toInt();
        else if (a.startsWith("--dpi="))
            dpi = a.mid(6).toInt();
        else if (a.startsWith("--rounds="))
            rounds = std::max(1, a.mid(9).toInt());
        else if (a.startsWith("--doc="))
            docPages = std::max(1, a.mid(6).toInt());
        else if (a.startsWith("--shared="))
            sharedPages = std::max(2, a.mid(9).toInt());
        else if (a.startsWith("--shared-from="))
            sharedRussian = a.mid(14) == QLatin1String("ru");
        else if (a.startsWith("--crops="))
            crops = a.mid(8);
        else if (a.startsWith("--only="))
            only = a.mid(7);
        else if (a == "--ours-only")
            oursOnly = true;
        else if (a == "--halo-profile")
            haloProfile = true;
        else if (a == "--fresh-memory")
            freshMemory = true;
        else if (a.startsWith("--keep="))
            keep = a.mid(7);
    }
    if (!crops.isEmpty())
        QDir().mkpath(crops);
    const QByteArray build = qgetenv("DIZEVU_BUILD_DIR");
    const QString encoder = QDir(build.isEmpty() ? QStringLiteral(MORVEX_TOOLS_DIR) : QString::fromLocal8Bit(build) + "/bin")
                                .filePath("documenttodjvu");
    QTemporaryDir work;
    const QString cache = work.filePath("sources");
    QDir().mkpath(cache);
    std::printf("bench-tools: %d real and %d drawn A4 pages of each kind at %d dpi; documents of %d pages, %d rounds; "
                "work folder %s\n", real, drawn, dpi, docPages, rounds, qPrintable(work.path()));
    std::fflush(stdout);

    struct Kind {
        QString name, profile;
        QList<ScanPage> pages;
        bool picture = false, bitonal = false;
    };
    QList<Kind> kinds;
    for (RealKind k : {RealKind::GreyText, RealKind::ColourPhotos, RealKind::Bitonal, RealKind::GreyPicture, RealKind::TextPhoto,
                       RealKind::GreyFigure}) {
        const bool bitonalProfile = k == RealKind::Bitonal || k == RealKind::GreyPicture || k == RealKind::TextPhoto;
        Kind kind{kindName(k), bitonalProfile ? "bitonal" : "scan", {},
                  k == RealKind::ColourPhotos || k == RealKind::GreyPicture || k == RealKind::TextPhoto || k == RealKind::GreyFigure,
                  k == RealKind::Bitonal};
        for (int i = 0; i < real; ++i) {
            // The figure beside the English reference pages, the densest text of the set.
            const int index = k == RealKind::GreyFigure ? 12 + 2 * i : i + int(k) * 3;
            ScanPage p = makeScanPage(k, index, dpi, cache);
            if (p.page.isNull()) {
                std::fprintf(stderr, "bench-tools: cannot make a %s page from the shipped documents (pdftoppm, ddjvu, "
                                     "libtasn1-doc, libdjvulibre-dev, python3-skimage)\n", qPrintable(kind.name));
                return 2;
            }
            kind.pages << p;
        }
        kinds << kind;
    }
    using fixtures::PageKind;
    for (auto [k, name] : {std::pair{PageKind::Bitonal, "drawn bitonal"}, {PageKind::GreyText, "drawn grey"},
                           {PageKind::ColourPicture, "drawn colour"}}) {
        Kind kind{name, k == PageKind::Bitonal ? "bitonal" : "scan", {}, k != PageKind::Bitonal, k == PageKind::Bitonal};
        for (int i = 0; i < drawn; ++i) {
            const fixtures::DrawnPage d = fixtures::drawPage({k, dpi, 210, 297, 100 + i, true});
            ScanPage p{d.page, d.cleanText, d.textArea, {}, "drawn", {}, {}, {}, {}, {}};
            if (!d.pictureRect.isEmpty())
                p.pictures << d.pictureRect.adjusted(4, 4, -4, -4);
            kind.pages << p;
        }
        kinds << kind;
    }
    std::printf("pages made\n");
    std::fflush(stdout);

    const QString dpiText = QString::number(dpi);
    bench::Targets targets;
    // The preparation timed below runs in this process: under the allocator settings
    // the encoder runs it with, or every page would pay for faulting its planes in
    // afresh, which the encoder does not.
    if (!freshMemory)
        keepFreedPageMemory();
    QMap<QString, QMap<QString, Series>> table; // kind -> coder -> figures
    QMap<QString, bench::Rounds> prepWall, prepCpu;
    for (int ki = 0; ki < kinds.size(); ++ki) {
        const Kind &kind = kinds[ki];
        if (!only.isEmpty() && !kind.name.contains(only))
            continue;
        const QDir dir(work.filePath(QStringLiteral("k%1").arg(ki)));
        QDir().mkpath(dir.path());
        const QList<Coder> coders = {
            {"ours", false, encoder, {"--profile=" + kind.profile + dpiText}},
            {"c44", false, "c44", {"-dpi", dpiText}},
            {"cjb2", true, "cjb2", {"-dpi", dpiText}},
            {"cjb2 -lossy", true, "cjb2", {"-dpi", dpiText, "-lossy"}},
            {"minidjvu", true, "minidjvu", {"-d", dpiText}},
            {"minidjvu -l", true, "minidjvu", {"-d", dpiText, "-l"}},
        };
        for (int pi = 0; pi < kind.pages.size(); ++pi) {
            const ScanPage &page = kind.pages[pi];
            const QString tif = dir.filePath(QStringLiteral("page%1.tif").arg(pi));
            writeTiff(tif, {page.page});
            if (!keep.isEmpty() && QDir().mkpath(keep))
                QFile::copy(tif, QDir(keep).filePath(QString(kind.name).replace(QRegularExpression("[^a-z]+"), "-")
                                                     + QStringLiteral("-%1.tif").arg(pi)));
            const Plane lum = luminance(page.page);
            // Bitonal coders read a 1-bit page: the page itself, or one global cut.
            writePbm(dir.filePath("page.pbm"), thresholded(lum, kind.bitonal ? 128 : otsuThreshold(lum)));
            writePnm(dir.filePath("page.pnm"), page.page, page.page.allGray());

            // The encoder's own preparation, in this process.
            {
                auto parsed = parseEncoderArgs({"--profile=" + kind.profile + dpiText, tif, dir.filePath("x.djvu")});
                const QString prepDir = dir.filePath("prep");
                QDir().mkpath(prepDir);
                QElapsedTimer t;
                t.start();
                const double cpu0 = threadCpuSeconds();
                const auto prepared = preparePage(page.page, std::get<EncodeOptions>(parsed), prepDir);
                prepWall[kind.name].add(t.nsecsElapsed() / 1e9);
                prepCpu[kind.name].add(threadCpuSeconds() - cpu0);
                if (std::holds_alternative<Failure>(prepared)) {
                    std::fprintf(stderr, "bench-tools: page preparation failed\n");
                    return 2;
                }
            }
            for (const Coder &c : coders) {
                if (oursOnly && c.program != encoder)
                    continue;
                const QString out = dir.filePath("out.djvu");
                QFile::remove(out);
                const QString in = c.program == encoder ? tif : c.bitonalInput ? dir.filePath("page.pbm") : dir.filePath("page.pnm");
                const double s = timedRun(c.program, c.options + QStringList{in, out}, dir.path(), c.program == encoder ? 1 : 0);
                const double bytes = double(QFileInfo(out).size());
                const QImage decoded = decode(out, dir.filePath("dec.ppm"));
                table[kind.name][c.name].add(bytes, s, measure(page, decoded));
                // What a reader makes of the photographed page: Tesseract's words on the
                // decoded figure against its words on the figure's text as set.
                if (c.program == encoder && !page.textFigures.isEmpty()) {
                    const QStringList set = ocrWords(page.figureText, dir.filePath("ocr.png"));
                    const QRect f = page.textFigures[0];
                    const double kept = wordsKept(set, ocrWords(grey8(decoded).copy(f), dir.filePath("ocr.png")));
                    const double scanKept = wordsKept(set, ocrWords(grey8(page.page).copy(f), dir.filePath("ocr.png")));
                    if (!std::isnan(kept))
                        table[kind.name][c.name].figureWords.add(kept);
                    if (scanKept > 0)
                        table[kind.name][c.name].figureWordsVsScan.add(kept / scanKept);
                    std::printf("  %s page %d: photographed text, %lld words as set; kept %.2f coded, %.2f on the scan\n",
                                qPrintable(kind.name), pi, qlonglong(set.size()), kept, scanKept);
                    std::fflush(stdout);
                }
                if (haloProfile && c.program == encoder && !page.photoRects.isEmpty())
                    printHaloProfile(kind.name + QStringLiteral(" page %1").arg(pi), page, grey8(page.page), grey8(decoded));
                if (pi == 0 && !crops.isEmpty() && (c.name == "ours" || c.name == "c44" || c.name == "cjb2 -lossy")) {
                    const QString stem = QString(kind.name).replace(QRegularExpression("[^a-z]+"), "-") + "-" + QString(c.name).remove(' ');
                    const QRect text(page.textArea.topLeft() + QPoint(150, 300), QSize(500, 260));
                    saveCrop(crops, stem + "-text", decoded, text);
                    if (c.name == "ours")
                        saveCrop(crops, stem + "-text-scan", page.page, text);
                    if (!page.textFigures.isEmpty()) {
                        saveCrop(crops, stem + "-figure", decoded, page.textFigures[0]);
                        if (c.name == "ours")
                            saveCrop(crops, stem + "-figure-scan", page.page, page.textFigures[0]);
                    }
                    if (!page.pictures.isEmpty()) {
                        const QRect edge(page.pictures[0].topLeft() - QPoint(120, 120), QSize(400, 300));
                        saveCrop(crops, stem + "-photo", decoded, edge);
                        if (c.name == "ours")
                            saveCrop(crops, stem + "-photo-scan", page.page, edge);
                    }
                }
            }
        }
        std::printf("  %s done\n", qPrintable(kind.name));
        std::fflush(stdout);
    }

    std::printf("\nper page: median [spread over pages]; text figures over the text area, photos excluded\n");
    std::printf("%-14s %-12s %-20s %-20s %-18s %-18s %-16s %-12s %-12s %-18s %-14s %-16s\n", "kind", "coder", "bytes", "seconds", "text diff %",
                "extra ink %", "missing ink %", "core scan", "core coded", "photo PSNR dB", "picture tone", "photo halo");
    for (const Kind &kind : kinds)
        for (const char *coder : {"ours", "c44", "cjb2", "cjb2 -lossy", "minidjvu", "minidjvu -l"}) {
            const Series &s = table[kind.name][coder];
            std::printf("%-14s %-12s %-20s %-20s %-18s %-18s %-16s %-12s %-12s %-18s %-14s %-16s\n", qPrintable(kind.name), qPrintable(QString(coder)),
                        qPrintable(cell(s.bytes, 1, 0)), qPrintable(cell(s.seconds, 1, 3)), qPrintable(cell(s.differ, 100, 2)),
                        qPrintable(cell(s.extra, 100, 1)), qPrintable(cell(s.missing, 100, 1)), qPrintable(cell(s.coreScan, 1, 0)),
                        qPrintable(cell(s.coreOurs, 1, 0)), qPrintable(cell(s.psnr, 1, 1)), qPrintable(cell(s.tone, 1, 1)),
                        qPrintable(cell(s.halo, 1, 1)));
        }
    std::printf("\nphotographed pages of text: median [spread over pages] over the figure\n");
    std::printf("%-20s %-12s %-18s %-18s %-18s %-18s\n", "kind", "coder", "text diff %", "missing ink %", "words kept",
                "against the scan");
    for (const Kind &kind : kinds)
        for (const char *coder : {"ours", "c44", "cjb2", "cjb2 -lossy", "minidjvu", "minidjvu -l"}) {
            const Series &s = table[kind.name][coder];
            if (!s.figureDiffer.empty())
                std::printf("%-20s %-12s %-18s %-18s %-18s %-18s\n", qPrintable(kind.name), coder, qPrintable(cell(s.figureDiffer, 100, 1)),
                            qPrintable(cell(s.figureMissing, 100, 1)), qPrintable(cell(s.figureWords, 1, 2)),
                            qPrintable(cell(s.figureWordsVsScan, 1, 2)));
        }
    std::printf("\nthe encoder's page preparation in this process, s/page: wall, CPU\n");
    for (const Kind &kind : kinds)
        std::printf("  %-14s %s  %s\n", qPrintable(kind.name), prepWall[kind.name].describe(3).c_str(), prepCpu[kind.name].describe(3).c_str());

    // A document of many pages, the way a user codes a book: the encoder with its
    // own workers against the DjVuLibre coder of that page kind, round by round.
    std::printf("\n%d-page documents, s/page (median of %d rounds, alternating with the baseline)\n", docPages, rounds);
    QMap<QString, double> perPage, cpuPerPage; // a kind left out by --only has none: its target reads unknown
    for (int ki : {1, 2}) {
        const Kind &kind = kinds[ki];
        if (!only.isEmpty() && !kind.name.contains(only))
            continue;
        const QDir dir(work.filePath(QStringLiteral("k%1").arg(ki)));
        QStringList names;
        for (int i = 0; i < docPages; ++i)
            names << QStringLiteral("page%1.tif").arg(i % kind.pages.size());
        QFile list(dir.filePath("list.txt"));
        list.open(QIODevice::WriteOnly);
        list.write(names.join('\n').toUtf8());
        list.close();
        bench::Rounds ours, base, one, cpu;
        for (int r = 0; r < rounds; ++r) {
            const double cpu0 = childCpuSeconds();
            ours.add(timedRun(encoder, {"--profile=" + kind.profile + dpiText, "--filelist=list.txt", dir.filePath("doc.djvu")}, dir.path()) / docPages);
            cpu.add((childCpuSeconds() - cpu0) / docPages);
            double b = 0;
            for (int i = 0; i < docPages; ++i)
                b += kind.bitonal ? timedRun("cjb2", {"-dpi", dpiText, "-lossy", dir.filePath("page.pbm"), dir.filePath("b.djvu")})
                                  : timedRun("c44", {"-dpi", dpiText, dir.filePath("page.pnm"), dir.filePath("b.djvu")});
            base.add(b / docPages);
            if (r == 0)
                one.add(timedRun(encoder, {"--profile=" + kind.profile + dpiText, "--filelist=list.txt", dir.filePath("doc.djvu")}, dir.path(), 1) / docPages);
        }
        std::printf("  %-14s ours %s; %s alone %s; ratio %s; one worker %.3f\n", qPrintable(kind.name), ours.describe(3).c_str(),
                    kind.bitonal ? "cjb2 -lossy" : "c44", base.describe(3).c_str(), bench::ratios(ours, base).describe(2).c_str(),
                    one.median());
        // On a shared machine the wall time carries the other loads; the CPU time over
        // the cores is what a quiet machine would take.
        std::printf("  %-14s ours CPU %s s/page; over %d cores %.3f\n", qPrintable(kind.name), cpu.describe(3).c_str(),
                    QThread::idealThreadCount(), cpu.median() / std::max(1, QThread::idealThreadCount()));
        perPage[kind.name] = ours.median();
        cpuPerPage[kind.name] = cpu.median();
    }
    // The pages of a book share their letters: coded together, each letter's shape is
    // coded once for the document. One document at a time: one font.
    double sharedRatio = NAN;
    bench::Rounds sharedDiff;
    if (only.isEmpty() || QStringLiteral("shared bitonal").contains(only)) {
        std::printf("\nshared shapes\n");
        const QDir dir(work.filePath("shared"));
        QDir().mkpath(dir.path());
        QList<ScanPage> pages;
        QStringList names;
        bench::Rounds aloneDiff;
        double alone = 0;
        for (int i = 0; i < sharedPages; ++i) {
            pages << makeScanPage(RealKind::Bitonal, 2 * i + (sharedRussian ? 1 : 0), dpi, cache);
            names << QStringLiteral("s%1.tif").arg(i);
            writeTiff(dir.filePath(names.last()), {pages.last().page});
            if (!keep.isEmpty() && QDir().mkpath(keep))
                QFile::copy(dir.filePath(names.last()), QDir(keep).filePath("shared-" + names.last()));
            timedRun(encoder, {"--profile=bitonal" + dpiText, names.last(), "alone.djvu"}, dir.path());
            alone += double(QFileInfo(dir.filePath("alone.djvu")).size());
            aloneDiff.add(measure(pages.last(), decode(dir.filePath("alone.djvu"), dir.filePath("dec.ppm"))).differ);
        }
        // minidjvu shares shapes between pages too: on the scans as cut at 128, and on
        // the pages with our letters already made one (as cjb2 gets them).
        QStringList scans, cleaned;
        const auto options = std::get<EncodeOptions>(parseEncoderArgs({"--profile=bitonal" + dpiText, "in.tif", "x.djvu"}));
        for (int i = 0; i < sharedPages; ++i) {
            scans << dir.filePath(QStringLiteral("r%1.pbm").arg(i));
            writePbm(scans.last(), thresholded(luminance(pages[i].page), 128));
            const QString prep = dir.filePath(QStringLiteral("prep%1").arg(i));
            QDir().mkpath(prep);
            preparePage(pages[i].page, options, prep);
            cleaned << QDir(prep).filePath("page.pbm");
        }
        for (const auto &[name, in, opts] : {std::tuple{"minidjvu -l, scans", scans, QStringList{"-l"}},
                                             {"minidjvu -m, letters made one", cleaned, QStringList{"-m"}},
                                             {"minidjvu, letters made one", cleaned, QStringList{}}}) {
            QFile::remove(dir.filePath("mini.djvu"));
            timedRun("minidjvu", QStringList{"-d", dpiText, "-p", QString::number(sharedPages)} + opts + in
                                     + QStringList{dir.filePath("mini.djvu")}, dir.path());
            bench::Rounds diff;
            for (int i = 0; i < sharedPages; ++i)
                diff.add(measure(pages[i], decode(dir.filePath("mini.djvu"), dir.filePath("dec.ppm"), i + 1)).differ);
            const double bytes = double(QFileInfo(dir.filePath("mini.djvu")).size());
            std::printf("  %-30s %.0f bytes (%.3f of ours alone), text diff %s %%\n", name, bytes, bytes / alone,
                        qPrintable(cell(diff, 100, 2)));
        }
        QFile list(dir.filePath("list.txt"));
        list.open(QIODevice::WriteOnly);
        list.write(names.join('\n').toUtf8());
        list.close();
        const double s = timedRun(encoder, {"--profile=bitonal" + dpiText, "--filelist=list.txt", "doc.djvu"}, dir.path());
        const double together = double(QFileInfo(dir.filePath("doc.djvu")).size());
        for (int i = 0; i < sharedPages; ++i)
            sharedDiff.add(measure(pages[i], decode(dir.filePath("doc.djvu"), dir.filePath("dec.ppm"), i + 1)).differ);
        sharedRatio = together / alone;
        std::printf("%d %s bitonal pages: alone %.0f bytes, text diff %s %%; one document %.0f bytes (%.3f s/page), "
                    "text diff %s %%; ratio %.3f\n", sharedPages, sharedRussian ? "Russian" : "English", alone, qPrintable(cell(aloneDiff, 100, 2)), together,
                    s / sharedPages, qPrintable(cell(sharedDiff, 100, 2)), sharedRatio);
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the end: %.2f (cores: %d)\n\n", load[0], QThread::idealThreadCount());

    auto med = [&](const QString &k, const QString &c, bench::Rounds Series::*f) { return (table[k][c].*f).median(); };
    const QString grey = "grey text", colour = "colour+photos", bitonal = "bitonal", gb = "grey/bitonal", tp = "text photo/bitonal",
                  gf = "grey+figure";
    targets.atMost("tools-grey-text-kb", med(grey, "ours", &Series::bytes) / 1000, 25, 1);
    targets.atMost("tools-grey-text-diff-pct", 100 * med(grey, "ours", &Series::differ), 1.5);
    targets.atMost("tools-grey-text-extra-ink-pct", 100 * med(grey, "ours", &Series::extra), 10, 1);
    // Core luminance on the worst page: every page's text has to keep its ink.
    targets.atMost("tools-grey-text-core-lum-delta", table[grey]["ours"].coreDelta.high(), 10, 1);
    targets.atMost("tools-grey-figure-kb", med(gf, "ours", &Series::bytes) / 1000, 25, 1);
    targets.atMost("tools-grey-figure-diff-pct", 100 * med(gf, "ours", &Series::differ), 1.5);
    targets.atMost("tools-grey-figure-extra-ink-pct", 100 * med(gf, "ours", &Series::extra), 10, 1);
    targets.reported("tools-grey-figure-photo-psnr-db", med(gf, "ours", &Series::psnr), 1);
    targets.atMost("tools-colour-kb", med(colour, "ours", &Series::bytes) / 1000, 35, 1);
    targets.atMost("tools-colour-diff-pct", 100 * med(colour, "ours", &Series::differ), 1.5);
    targets.atMost("tools-colour-extra-ink-pct", 100 * med(colour, "ours", &Series::extra), 10, 1);
    targets.atMost("tools-colour-core-lum-delta", table[colour]["ours"].coreDelta.high(), 10, 1);
    targets.atLeast("tools-colour-photo-psnr-db", med(colour, "ours", &Series::psnr), 30, 1);
    // Two levels: below what shows at 100 % along a photo's edge.
    targets.atMost("tools-colour-photo-halo-lum", table[colour]["ours"].halo.high(), 2, 1);
    targets.atMost("tools-bitonal-vs-cjb2-lossy", med(bitonal, "ours", &Series::bytes) / med(bitonal, "cjb2 -lossy", &Series::bytes), 1.0);
    targets.atMost("tools-bitonal-diff-pct", 100 * med(bitonal, "ours", &Series::differ), 1.0);
    targets.atMost("tools-grey-bitonal-kb", med(gb, "ours", &Series::bytes) / 1000, 20, 1);
    targets.atMost("tools-grey-bitonal-extra-ink-pct", 100 * med(gb, "ours", &Series::extra), 10, 1);
    targets.atMost("tools-grey-bitonal-picture-tone", med(gb, "ours", &Series::tone), 20, 1);
    // A photographed page of text on the bitonal profile: its letters as letters, and
    // the photograph beside it still a halftone of its tones.
    // Words as Tesseract reads them on the decoded figure, against its words on the
    // scan (which holds fewer than were set: the figure is dim and blurred).
    targets.reported("tools-text-photo-words-kept", med(tp, "ours", &Series::figureWords));
    targets.atLeast("tools-text-photo-words-kept-vs-scan", med(tp, "ours", &Series::figureWordsVsScan), 0.9);
    targets.atMost("tools-text-photo-figure-diff-pct", 100 * med(tp, "ours", &Series::figureDiffer), 10, 1);
    targets.atMost("tools-text-photo-picture-tone", med(tp, "ours", &Series::tone), 20, 1);
    targets.atMost("tools-text-photo-kb", med(tp, "ours", &Series::bytes) / 1000, 25, 1);
    targets.atMost("tools-colour-s-per-page", perPage.value(colour, NAN), 0.5, 3);
    targets.atMost("tools-colour-cpu-over-cores-s-per-page", cpuPerPage.value(colour, NAN) / std::max(1, QThread::idealThreadCount()), 0.5, 3);
    targets.atMost("tools-bitonal-s-per-page", perPage.value(bitonal, NAN), 0.3, 3);
    targets.atMost("tools-bitonal-shared-ratio", sharedRatio, 0.85, 3);
    targets.atMost("tools-bitonal-shared-diff-pct", 100 * sharedDiff.median(), 1.0);
    targets.atMost("tools-prep-s-per-page", prepWall[colour].median(), 0.2, 3);
    return targets.exitCode();
}
