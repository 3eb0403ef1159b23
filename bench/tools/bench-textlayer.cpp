// bench-textlayer [--pages=N] [--real=N] [--real-only] [--keep]
// The hidden text layer of --profile=my_300 on pages whose text is known: N/2
// pages of PDFs Debian ships (rendered by pdftoppm at 300 dpi, text by pdftotext)
// and N/2 pages of a Russian man page (groff's text, tables laid out, set in Liberation Mono at
// 300 dpi). Each set is coded clean and again with scan effects (tilt, blur,
// toned uneven paper, noise, dust, JPEG). Measured in this one run: words that
// djvutxt gives back against the source, the text layer's share of the bytes, and
// the time per page against the same document coded with scan300 (no text layer).
// Also compares what Tesseract makes of the page and of the encoder's text mask.
// Then N real scanned pages of each kind (--real, realpages.h: grey text, colour
// text with photographs, grey pages with a small and with a large photograph,
// bitonal), English and Russian in turn: the layer's recall, precision and cpu
// time a page beside Tesseract alone on the same page image (--real-only runs
// just these).

#include "BenchTarget.h"
#include "pixels.h"
#include "realpages.h"
#include "split.h"
#include "textlayer.h"
#include "support/DjvuDump.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QMap>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace morvex;

namespace {

// Builds pages whose text is known and codes each set twice with the `documenttodjvu` tool: once
// with the scan300 profile and once with my_300, which adds a hidden text layer. It then scores
// the words `djvutxt` reads back against the source text, the text layer's share of the bytes, and
// the CPU cost. `run` drives the external helpers, `recovered` and `wordsOf` do the word matching,
// and `encode` times one coding run. `realContent` repeats the comparison on pages built by
// realpages.h, against Tesseract run alone. Each measured value is handed to `bench::Targets`,
// whose exit code `main` returns.
constexpr int kDpi = 300;

struct Page {
    QString language; // "eng" or "rus"
    QString source;
    QImage clean;     // Grayscale8
    QString truth;
};

// Exit status 2 keeps setup failures apart from whatever code `Targets::exitCode` gives for missed
// targets.
[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench-textlayer: %s\n", qPrintable(why));
    std::exit(2);
}

// Runs a helper to completion and returns its stdout, exiting the benchmark on any start failure,
// crash or non-zero exit.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1))
        die(program + " not found (scripts/install-deps installs it)");
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin even when there is no input lets filters such as groff see end of file instead
    // of waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(program + ' ' + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()));
    return p.readAllStandardOutput();
}

// Takes pages from the fixed list in order until `wanted` is reached, so it returns at most twelve
// pages, even when more are asked for.
QList<Page> pdfPages(const QString &work, int wanted)
{
    // Pages of running text, not tables of contents.
    const QList<std::pair<QString, int>> picks = {
        {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 2}, {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 3},
        {"/usr/share/doc/bzip2/manual.pdf.gz", 6}, {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 3},
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 4}, {"/usr/share/doc/bzip2/manual.pdf.gz", 7},
        {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 5}, {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 5},
        {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 7}, {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 8},
        {"/usr/share/doc/bzip2/manual.pdf.gz", 8}, {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 4}};
    QList<Page> pages;
    for (const auto &[file, n] : picks) {
        if (pages.size() >= wanted)
            break;
        if (!QFile::exists(file))
            die(file + " missing");
        QString pdf = file;
        // Compressed PDFs are unpacked once into the work folder under their name minus ".gz", and
        // later picks from the same file reuse that copy.
        if (file.endsWith(QLatin1String(".gz"))) {
            pdf = QDir(work).filePath(QFileInfo(file).completeBaseName());
            if (!QFile::exists(pdf)) {
                QFile out(pdf);
                if (!out.open(QIODevice::WriteOnly) || out.write(run("zcat", {file})) < 0)
                    die("cannot write " + pdf);
            }
        }
        const QString prefix = QDir(work).filePath(QStringLiteral("pdf%1").arg(pages.size()));
        const QString num = QString::number(n);
        // With -singlefile, pdftoppm writes exactly prefix.pgm, which is the file read on the next
        // line.
        run("pdftoppm", {"-r", QString::number(kDpi), "-gray", "-f", num, "-l", num, "-singlefile", pdf, prefix});
        QImage img(prefix + ".pgm");
        if (img.isNull())
            die("pdftoppm gave no page for " + pdf);
        pages.append({"eng", QFileInfo(file).fileName() + " p." + num, img.convertToFormat(QImage::Format_Grayscale8),
                      QString::fromUtf8(run("pdftotext", {"-f", num, "-l", num, pdf, "-"}))});
    }
    return pages;
}

// Each page is 60 consecutive lines of groff's output drawn onto an A4 image at 300 dpi, and the
// lines themselves are the truth text.
QList<Page> manPages(int wanted)
{
    const QString source = "/usr/share/man/ru/man1/man.1.gz";
    if (!QFile::exists(source))
        die(source + " missing");
    const QByteArray roff = run("zcat", {source});
    // -t runs the table preprocessor and -P-cbou gives plain text without overstrike bold or
    // underline, so the drawn text matches the truth.
    const QByteArray formatted = run("groff", {"-t", "-man", "-Tutf8", "-Kutf8", "-P-cbou"}, roff);
    QStringList lines = QString::fromUtf8(formatted).split('\n');
    constexpr int perPage = 60;
    QList<Page> pages;
    for (int first = 0; first + perPage <= lines.size() && pages.size() < wanted; first += perPage) {
        const QStringList chunk = lines.mid(first, perPage);
        QImage img(2480, 3508, QImage::Format_Grayscale8); // A4
        img.fill(255);
        QPainter p(&img);
        QFont font("Liberation Mono");
        font.setPixelSize(42); // 10 pt
        p.setFont(font);
        p.setPen(Qt::black);
        // Lines are 52 px apart starting at y 260, so the sixtieth line sits at 260 + 52·59 =
        // 3328, inside the 3508 px page.
        for (int i = 0; i < chunk.size(); ++i)
            p.drawText(QPoint(220, 260 + 52 * i), chunk.at(i));
        p.end();
        pages.append({"rus", QStringLiteral("man.1 (ru) lines %1-%2").arg(first + 1).arg(first + perPage), img,
                      chunk.join('\n')});
    }
    if (pages.size() < wanted)
        die("the Russian man page is shorter than asked for");
    return pages;
}

// What a worn flatbed scanner and its JPEG make of a printed page.
QImage scanned(const QImage &clean, quint32 seed)
{
    // The seed fixes the tilt, noise and dust, so each page gets the same scan on every run;
    // `main` passes 1000 plus the page index.
    QRandomGenerator rng(seed);
    QImage tilted(clean.size(), QImage::Format_Grayscale8);
    tilted.fill(255);
    {
        QPainter p(&tilted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(clean.width() / 2.0, clean.height() / 2.0);
        // Rotates about the page centre by 0.3 to 0.7 degrees; the corners uncovered by the
        // rotation stay white from the fill above.
        p.rotate(0.3 + 0.4 * rng.generateDouble());
        p.translate(-clean.width() / 2.0, -clean.height() / 2.0);
        p.drawImage(0, 0, clean);
    }
    const int w = tilted.width(), h = tilted.height();
    QImage out(tilted.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        // Edge rows and columns are clamped to themselves, so the blur needs no border case.
        const uchar *up = tilted.constScanLine(std::max(0, y - 1)), *mid = tilted.constScanLine(y),
                    *down = tilted.constScanLine(std::min(h - 1, y + 1));
        uchar *o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(0, x - 1), r = std::min(w - 1, x + 1);
            // A soft 3x3 blur: the optics.
            const double v = (4.0 * mid[x] + mid[l] + mid[r] + up[x] + down[x]) / 8.0;
            // Ink at 40, paper toned to 215..235 from one side to the other.
            const double paper = 215 + 20.0 * x / w;
            // Maps white (255) to the local paper tone and black to 40, then adds noise in -6..6.
            // At x = 0 white becomes 215±6, and at mid-page it becomes 225±6.
            const double g = 40 + v * (paper - 40) / 255 + rng.bounded(13) - 6;
            o[x] = uchar(std::clamp(int(std::lround(g)), 0, 255));
        }
    }
    for (int i = 0; i < 400; ++i) { // dust
        // Bounds of w-3 and h-3 keep each 2x2 speck inside the image.
        const int x = rng.bounded(w - 3), y = rng.bounded(h - 3);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                out.scanLine(y + dy)[x + dx] = 60;
    }
    // 300 dpi is qRound(11811.02) = 11811 dots per metre.
    out.setDotsPerMeterX(qRound(kDpi / 0.0254));
    out.setDotsPerMeterY(qRound(kDpi / 0.0254));
    return out;
}

// NFKC folding and lower case make ligatures and case differences compare equal. Tokens shorter
// than two characters, and those made only of digits and underscores, are dropped: "x1" stays,
// while "42" and "a" go.
QStringList wordsOf(const QString &text)
{
    static const QRegularExpression token("\\w+", QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression letter("[^\\d_]", QRegularExpression::UseUnicodePropertiesOption);
    QString t = text.normalized(QString::NormalizationForm_KC).toLower();
    t.replace(QChar(0x0451), QChar(0x0435)); // ё is printed and read as е as often as not
    QStringList words;
    for (auto it = token.globalMatch(t); it.hasNext();) {
        const QString w = it.next().captured();
        if (w.size() >= 2 && w.contains(letter))
            words << w;
    }
    return words;
}

// Source words found in what came back, counting repeats.
std::pair<qsizetype, qsizetype> recovered(const QString &truth, const QString &got)
{
    QHash<QString, int> have;
    for (const QString &w : wordsOf(got))
        ++have[w];
    const QStringList want = wordsOf(truth);
    qsizetype found = 0;
    for (const QString &w : want)
        if (int &n = have[w]; n > 0) {
            --n;
            ++found;
        }
    return {found, want.size()};
}

// The encoder's clean text mask, black on white: the other input Tesseract could get.
QImage maskInput(const QImage &page)
{
    // Any non-zero mask sample becomes black ink (0) and everything else white, the same size as
    // the page.
    const Plane mask = textMask(luminance(page), kDpi);
    QImage input(mask.width, mask.height, QImage::Format_Grayscale8);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            input.scanLine(y)[x] = mask.at(x, y) ? 0 : 255;
    return input;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so callers read it
// before a run and after `waitForFinished`, and take the difference.
double childCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts only the calling thread's CPU time, so work done on other threads is not included.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Seconds of one coding run: wall clock, child CPU, and readSeconds, the sum of the per-page
// text-layer times the tool prints.
struct Run {
    double wall = 0, cpu = 0, readSeconds = 0;
    QString out;
};

// Runs documenttodjvu in `dir`, so the relative names in list.txt resolve there. It exits the
// benchmark on a non-zero exit code or on any output on stderr.
Run encode(const QString &dir, const QString &profile, const QString &djvu, const QString &configHome, int workers = 2)
{
    QProcess p;
    p.setProgram(QDir(QStringLiteral(MORVEX_TOOLS_DIR)).filePath("documenttodjvu"));
    p.setArguments({"--verbose", "--profile=" + profile, "--filelist=list.txt", djvu});
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome); // the shipped profile
    // The worker count reaches the tool only through this variable; `realContent` passes 1, while
    // `main` leaves the default of 2.
    env.insert("MORVEX_WORKERS", QString::number(workers));
    p.setProcessEnvironment(env);
    const double cpu0 = childCpuSeconds();
    QElapsedTimer t;
    t.start();
    p.start();
    p.waitForFinished(-1);
    Run r;
    r.wall = t.elapsed() / 1000.0;
    r.cpu = childCpuSeconds() - cpu0;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() != 0 || !err.isEmpty())
        die("documenttodjvu " + profile + ": " + err);
    // Picks up every "Text layer: N words (...) in X s" line of the verbose output and sums the X
    // values.
    static const QRegularExpression read("Text layer: \\d+ words \\([^)]*\\) in ([\\d.]+) s");
    for (auto it = read.globalMatch(r.out); it.hasNext();)
        r.readSeconds += it.next().captured(1).toDouble();
    return r;
}

// Words of `got` that are on the page: precision is recall turned round.
std::pair<qsizetype, qsizetype> onPage(const QString &truth, const QString &got)
{
    // Swapping the arguments counts the returned words that appear in the source, so the second
    // value is the number of words given.
    return recovered(got, truth);
}

struct WordBox {
    QRect box; // top-left origin
    QString text;
};

// The page's hidden text, word by word, turned back to top-left rows.
QList<WordBox> hiddenWords(const QString &djvu, int page, int height)
{
    // djvutxt gives word boxes as xmin ymin xmax ymax with the origin at the bottom left. They are
    // flipped here: for a height of 3508, (100 3000 300 3040) becomes the rect
    // (100,468)-(299,507).
    const QString txt = QString::fromUtf8(run("djvutxt", {QStringLiteral("--page=%1").arg(page), "--detail=word", djvu}));
    // The quoted text may hold backslash escapes; they are kept in the captured text as they
    // stand.
    static const QRegularExpression word("\\(word (\\d+) (\\d+) (\\d+) (\\d+)\\s+\"((?:[^\"\\\\]|\\\\.)*)\"");
    QList<WordBox> words;
    for (auto it = word.globalMatch(txt); it.hasNext();) {
        const auto m = it.next();
        words.append({QRect(QPoint(m.captured(1).toInt(), height - m.captured(4).toInt()),
                            QPoint(m.captured(3).toInt() - 1, height - 1 - m.captured(2).toInt())),
                      m.captured(5)});
    }
    return words;
}

// Sums over several pages: `found` and `want` feed recall, while `right` and `given` feed
// precision. `inPhotos` is filled in directly by `realContent`.
struct Tally {
    qsizetype found = 0, want = 0, right = 0, given = 0, inPhotos = 0;
    void add(const QString &truth, const QString &got)
    {
        const auto [f, w] = recovered(truth, got);
        const auto [r, g] = onPage(truth, got);
        found += f;
        want += w;
        right += r;
        given += g;
    }
    // Both ratios are NaN when nothing was counted, rather than dividing by zero.
    double recall() const { return want ? double(found) / double(want) : NAN; }
    double precision() const { return given ? double(right) / double(given) : NAN; }
};

// Scanned pages of real documents with and without photographs (realpages.h), in
// English and Russian: the text layer of my_300 against Tesseract alone on the same
// page image, one thread, per page kind.
void realContent(const QString &work, const QString &config, int perKind, bench::Targets &targets)
{
    using namespace benchpages;
    // Source material for realpages is cached under work/sources and shared by all page kinds.
    const QString cache = QDir(work).filePath("sources");
    QDir().mkpath(cache);
    std::printf("\nreal pages with and without pictures, %d a kind (English and Russian in turn): the text layer of my_300 "
                "beside `tesseract PAGE - -l rus+eng` (OMP_THREAD_LIMIT=1) on the same page image; cpu seconds a page, "
                "the layer's as my_300 less scan300 with one worker; in-ph: the layer's words whose box centres lie in a "
                "photograph\n",
                perKind);
    std::printf("%-14s %-4s %5s | %7s %9s %6s %6s | %7s %9s %6s\n", "kind", "lang", "pages", "recall", "precision",
                "cpu s", "in-ph", "recall", "precision", "cpu s");
    std::printf("%-14s %-4s %5s | %31s | %24s\n", "", "", "", "text layer", "Tesseract alone");
    QProcessEnvironment oneThread = QProcessEnvironment::systemEnvironment();
    oneThread.insert("OMP_THREAD_LIMIT", "1");
    for (RealKind kind : {RealKind::GreyText, RealKind::ColourPhotos, RealKind::GreyPicture, RealKind::GreyFigure,
                          RealKind::Bitonal}) {
        // Turns the kind's name into a folder and target name by replacing '/', '+' and spaces
        // with '-'.
        const QString name = kindName(kind).replace('/', '-').replace('+', '-').replace(' ', '-');
        const QString dir = QDir(work).filePath("real-" + name);
        QDir().mkpath(dir);
        QByteArray list;
        QList<ScanPage> pages;
        QStringList truths;
        for (int i = 0; i < perKind; ++i) {
            // Each kind starts its indices three apart: kind 1 with i = 0 uses index 3.
            const int index = i + int(kind) * 3;
            ScanPage page = makeScanPage(kind, index, kDpi, cache);
            const QList<SourceWord> words = sourceWords(index, kDpi, cache);
            if (page.page.isNull() || words.isEmpty())
                die("cannot make a " + kindName(kind) + " page (pdftoppm, ddjvu, djvutxt, libtasn1-doc, "
                    "libdjvulibre-dev, python3-skimage)");
            // What realpages blanked under the photographs is not on the page.
            QStringList truth;
            for (const SourceWord &w : words) {
                const bool under = std::any_of(page.photoRects.cbegin(), page.photoRects.cend(), [&](const QRect &r) {
                    // The margin is 2 mm at 300 dpi, which is qRound(23.62) = 24 px around each
                    // blanked photograph rectangle.
                    const int margin = qRound(2 * kDpi / 25.4);
                    return r.adjusted(-margin, -margin, margin, margin).intersects(w.box);
                });
                if (!under)
                    truth << w.text;
            }
            truths << truth.join(' ');
            const QString file = QStringLiteral("r%1.tif").arg(i + 1, 2, 10, QLatin1Char('0'));
            QFile tf(QDir(dir).filePath(file + ".txt")); // the text on the page, to look at with --keep
            if (!tf.open(QIODevice::WriteOnly) || tf.write(truths.last().toUtf8()) < 0)
                die("cannot write " + tf.fileName());
            if (!page.page.save(QDir(dir).filePath(file)))
                die("cannot write " + file);
            list += file.toUtf8() + '\n';
            pages << page;
        }
        QFile lf(QDir(dir).filePath("list.txt"));
        if (!lf.open(QIODevice::WriteOnly) || lf.write(list) != list.size())
            die("cannot write the file list");
        lf.close();
        // Both profiles run with one worker, so the difference in child CPU between them is the
        // cost of the text layer alone.
        const Run base = encode(dir, "scan300", "base.djvu", config, 1);
        const Run ocr = encode(dir, "my_300", "ocr.djvu", config, 1);
        QMap<QString, Tally> layer, alone;
        double tessCpu = 0;
        for (int i = 0; i < pages.size(); ++i) {
            // Pages are grouped by their `source` field, and the table below counts pages by the
            // same field.
            const QString lang = pages[i].source;
            const QString djvu = QDir(dir).filePath("ocr.djvu");
            const QList<WordBox> hidden = hiddenWords(djvu, i + 1, pages[i].page.height());
            QString got;
            for (const WordBox &w : hidden) {
                got += w.text + ' ';
                // Counts words of the layer whose box centre lies in one of the page's `pictures`
                // rectangles, which are a different list from the `photoRects` used above for the
                // truth.
                for (const QRect &photo : pages[i].pictures)
                    if (photo.contains(w.box.center()))
                        layer[lang].inPhotos += wordsOf(w.text).size();
            }
            layer[lang].add(truths[i], got);
            QProcess t;
            t.setProcessEnvironment(oneThread);
            const double c0 = childCpuSeconds();
            // Reads the same TIFF that was coded, with OMP_THREAD_LIMIT=1, so the CPU time
            // compares with the one-worker layer cost.
            t.start("tesseract", {QDir(dir).filePath(QStringLiteral("r%1.tif").arg(i + 1, 2, 10, QLatin1Char('0'))), "-",
                                  "-l", "rus+eng"});
            if (!t.waitForStarted(-1))
                die("tesseract not found");
            t.waitForFinished(-1);
            tessCpu += childCpuSeconds() - c0;
            if (t.exitStatus() != QProcess::NormalExit || t.exitCode() != 0)
                die("tesseract: " + QString::fromLocal8Bit(t.readAllStandardError()));
            alone[lang].add(truths[i], QString::fromUtf8(t.readAllStandardOutput()));
        }
        const double n = double(pages.size());
        // The layer's cost is (my_300 CPU − scan300 CPU) / pages. For example, 30 s against 22 s
        // over 4 pages gives 2 s a page.
        const double layerCpu = (ocr.cpu - base.cpu) / n, aloneCpu = tessCpu / n;
        for (auto it = layer.cbegin(); it != layer.cend(); ++it) {
            const Tally &l = it.value(), &a = alone[it.key()];
            std::printf("%-14s %-4s %5lld | %7.3f %9.3f %6.2f %6lld | %7.3f %9.3f %6.2f\n", qPrintable(kindName(kind)),
                        qPrintable(it.key()), (long long)std::count_if(pages.cbegin(), pages.cend(), [&](const ScanPage &p) {
                            return p.source == it.key();
                        }),
                        l.recall(), l.precision(), layerCpu, (long long)l.inPhotos, a.recall(), a.precision(), aloneCpu);
        }
        std::fflush(stdout);
        for (auto it = layer.cbegin(); it != layer.cend(); ++it) {
            const Tally &l = it.value(), &a = alone[it.key()];
            const QByteArray stem = (name + '-' + it.key()).toUtf8();
            // The layer passes when its recall and precision are at least Tesseract-alone's minus
            // 0.01.
            targets.atLeast(QByteArray("recall-" + stem).constData(), l.recall(), a.recall() - 0.01, 3);
            targets.atLeast(QByteArray("precision-" + stem).constData(), l.precision(), a.precision() - 0.01, 3);
        }
        // The layer's extra CPU a page must not exceed what Tesseract alone spends on the same
        // page.
        targets.atMost(QByteArray("cpu-seconds-per-page-" + name.toUtf8()).constData(), layerCpu, aloneCpu, 2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A QGuiApplication is needed before QPainter can draw text with a QFont in `manPages`.
    QGuiApplication app(argc, argv);
    int pages = 20, real = 4;
    bool realOnly = false;
    QTemporaryDir work;
    for (const QString &a : app.arguments().mid(1)) {
        // Values below 2 are raised to 2, and a value that is not a number reads as 0, so it also
        // becomes 2.
        if (a.startsWith("--pages="))
            pages = std::max(2, a.mid(8).toInt());
        else if (a.startsWith("--real="))
            real = std::max(2, a.mid(7).toInt());
        else if (a == "--real-only")
            realOnly = true;
        else if (a == "--keep")
            work.setAutoRemove(false);
        else
            die("usage: bench-textlayer [--pages=N] [--real=N] [--real-only] [--keep]");
    }
    const QString config = work.filePath("config"); // empty: the shipped profile applies
    if (realOnly) {
        bench::Targets targets;
        realContent(work.path(), config, real, targets);
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) > 0)
            std::printf("load average at the end: %.2f (cores: %d)\n", load[0], QThread::idealThreadCount());
        return targets.exitCode();
    }
    std::printf("bench-textlayer: %d pages at %d dpi (half PDF pages in English, half a Russian man page), work folder %s\n",
                pages, kDpi, qPrintable(work.path()));
    // An odd count gives the extra page to the man page: 21 gives 10 PDF pages and 11 man pages.
    QList<Page> material = pdfPages(work.path(), pages / 2) + manPages(pages - pages / 2);

    bench::Targets targets;
    QList<std::pair<int, QImage>> maskTrial; // (source page, image) for the grey/mask comparison
    for (const bool effects : {false, true}) {
        const QString set = effects ? "scan" : "clean";
        const QString dir = work.filePath(set);
        QDir().mkpath(dir);
        QByteArray list;
        for (int i = 0; i < material.size(); ++i) {
            const QString name = QStringLiteral("p%1.%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(effects ? "jpg" : "pgm");
            // The clean set is saved as lossless PGM; the scan set goes through `scanned` and is
            // then saved as JPEG at quality 80.
            QImage img = effects ? scanned(material[i].clean, quint32(1000 + i)) : material[i].clean;
            img.setDotsPerMeterX(qRound(kDpi / 0.0254));
            img.setDotsPerMeterY(qRound(kDpi / 0.0254));
            if (!img.save(QDir(dir).filePath(name), nullptr, effects ? 80 : -1))
                die("cannot write " + name);
            // Keeps the first two pages (PDF, English) and the last two (man page, Russian) of
            // each set for the mask trial, up to four per set.
            if (i == 0 || i == 1 || i == material.size() - 1 || i == material.size() - 2)
                maskTrial.append({i, img});
            list += name.toUtf8() + '\n';
        }
        QFile lf(QDir(dir).filePath("list.txt"));
        if (!lf.open(QIODevice::WriteOnly) || lf.write(list) != list.size())
            die("cannot write the file list");
        lf.close();

        const Run base = encode(dir, "scan300", "base.djvu", config);
        const Run ocr = encode(dir, "my_300", "ocr.djvu", config);
        // Each entry pairs a page's total bytes with its text-layer bytes; `share` below is second
        // over first.
        const auto bytes = dumpPageBytes(djvuDump(QDir(dir).filePath("ocr.djvu")));
        if (bytes.size() != material.size())
            die("page count differs in " + set);
        std::printf("\n%s pages\n%-34s %6s %6s %7s %8s %6s\n", qPrintable(set), "page", "words", "found", "share",
                    "bytes", "text%");
        QHash<QString, std::pair<qsizetype, qsizetype>> byLanguage;
        bench::Rounds shares, recall;
        qint64 allBytes = 0, allText = 0;
        for (int i = 0; i < material.size(); ++i) {
            const QString got = QString::fromUtf8(run("djvutxt", {QStringLiteral("--page=%1").arg(i + 1), QDir(dir).filePath("ocr.djvu")}));
            const auto [found, want] = recovered(material[i].truth, got);
            auto &lang = byLanguage[material[i].language];
            lang.first += found;
            lang.second += want;
            // With 120000 bytes on a page, 6000 of them text, the share is 5.0%.
            const double share = 100.0 * double(bytes[i].second) / double(bytes[i].first);
            shares.add(share);
            recall.add(want ? 100.0 * double(found) / double(want) : 0.0);
            allBytes += bytes[i].first;
            allText += bytes[i].second;
            std::printf("%-34s %6lld %6lld %6.1f%% %8lld %5.1f%%\n", qPrintable(material[i].source.left(34)), (long long)want,
                        (long long)found, want ? 100.0 * double(found) / double(want) : 0.0, (long long)bytes[i].first, share);
        }
        const int n = int(material.size());
        std::printf("time per page, 2 workers: scan300 %.2f s wall %.2f s cpu; my_300 %.2f s wall %.2f s cpu;"
                    " reading (sum of per-page OCR time) %.2f s\n",
                    base.wall / n, base.cpu / n, ocr.wall / n, ocr.cpu / n, ocr.readSeconds / n);
        // Coding is scan300's CPU over my_300's, and reading is the rest: 10 s against 14 s gives
        // 71% and 29%.
        std::printf("split of my_300's cpu: coding %.0f%%, reading %.0f%%\n", 100.0 * base.cpu / ocr.cpu,
                    100.0 * (ocr.cpu - base.cpu) / ocr.cpu);
        std::printf("words found per page: %s %%\n", recall.describe().c_str());
        std::printf("text layer per page: %s %% of its bytes; %.1f %% of the document\n", shares.describe().c_str(),
                    100.0 * double(allText) / double(allBytes));
        for (const char *language : {"eng", "rus"}) {
            const auto [found, want] = byLanguage.value(language);
            const QByteArray name = QStringLiteral("words-%1-%2-percent").arg(set, language).toUtf8();
            // Recovered words per language must reach 95% on clean pages and 90% on scanned ones;
            // a language with no words gives NaN.
            targets.atLeast(name.constData(), want ? 100.0 * double(found) / double(want) : NAN, effects ? 90 : 95, 1);
        }
        // The text layer may take at most 10% of the whole document's bytes.
        targets.atMost(QByteArray("text-layer-share-" + set.toUtf8() + "-percent").constData(),
                       100.0 * double(allText) / double(allBytes), 10, 1);
        // On a machine shared with other jobs wall time mostly measures the
        // neighbours; the cpu time over the two cores is what the page costs.
        targets.atMost(QByteArray("seconds-per-page-" + set.toUtf8()).constData(), ocr.cpu / n / 2, 2, 2);
        targets.reported(QByteArray("seconds-per-page-" + set.toUtf8() + "-wall").constData(), ocr.wall / n, 2);
    }

    // Grey page against its bitonal mask as Tesseract's input.
    std::printf("\nTesseract input, %d pages in-process (half clean, half scanned):\n", int(maskTrial.size()));
    // A single in-process reader is built once; a non-empty `problem()` means it could not be set
    // up.
    TextReader reader(QStringLiteral("rus+eng"));
    if (!reader.problem().isEmpty())
        die(reader.problem());
    for (const bool useMask : {false, true}) {
        qsizetype found = 0, want = 0;
        double cpu = 0;
        for (int i = 0; i < maskTrial.size(); ++i) {
            const QImage &img = maskTrial[i].second;
            const double c0 = threadCpuSeconds();
            // The same image is read either as the grey page or as the encoder's bitonal mask, and
            // only this thread's CPU time is counted.
            const auto lines = reader.read(useMask ? maskInput(img) : img, kDpi);
            cpu += threadCpuSeconds() - c0;
            QString got;
            // A read that returns no value counts as no words rather than aborting.
            for (const TextLine &l : lines.value_or(QList<TextLine>{}))
                for (const TextWord &w : l.words)
                    got += w.text + ' ';
            const auto [f, n] = recovered(material[maskTrial[i].first].truth, got);
            found += f;
            want += n;
        }
        std::printf("  %-14s words %.1f%%, %.2f s cpu a page\n", useMask ? "bitonal mask" : "grey page",
                    100.0 * double(found) / double(want), cpu / double(maskTrial.size()));
    }
    realContent(work.path(), config, real, targets);
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled in, so a positive value means load[0] is
    // valid.
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the end: %.2f (cores: %d)\n", load[0], QThread::idealThreadCount());
    return targets.exitCode();
}
