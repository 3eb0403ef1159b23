/*
 * Runs djvudecode, which turns a DjVu document into one image file per chosen page or into one
 * PostScript file made by djvups. After the options are parsed, the page count is taken from
 * djvudump and from the library's own reading of the file. Then the page range is expanded, the
 * output folder made and leftover partial files cleared. PostScript is one djvups run. Images go
 * to worker threads, each with its own open document, which render a page either straight to the
 * file in bands or whole, so it can first be resized, turned and recoloured. Every file is written
 * under a partial name, renamed into place, and reported in page order.
 */
#include "decoder.h"
#include "djvudocument.h"
#include "inorder.h"
#include "pagewriter.h"
#include "pixels.h"
#include "stop.h"
#include "workfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTransform>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace morvex {

namespace {

// The names accepted by --output-format, after tiff and jpeg are folded into tif and jpg; the name
// is also the file extension.
const QStringList kFormats = {"tif", "jpg", "bmp", "pnm", "ppm", "pgm", "pbm", "ps"};

// Rows rendered and written at a time: at 150 dpi a band and the library's copies of
// it come to about one page's worth of memory; larger bands were no faster.
constexpr int kBandRows = 256;

// A pixel is black when its grey is below the threshold: with 128, a grey of 127 sets its bit and
// 128 leaves it white. Bits pack eight to a byte from the left, so x 10 sets 0x20 in byte 1. Index
// 0 of the colour table is white, and the image starts filled with it. The listed formats go to
// luminance as they are; others are converted to RGB32 first. The resolution is carried over.
QImage bitonal(const QImage &image, int threshold)
{
    // Converted here, where a conversion that finds no memory can be seen: luminance()
    // would read its null result as a black page.
    const bool direct = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Mono
                        || image.format() == QImage::Format_MonoLSB || image.format() == QImage::Format_RGB32
                        || image.format() == QImage::Format_ARGB32;
    const QImage source = direct ? image : image.convertToFormat(QImage::Format_RGB32);
    QImage out(image.width(), image.height(), QImage::Format_Mono);
    if (source.isNull() || out.isNull())
        return {};
    const Plane grey = luminance(source);
    out.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    out.fill(0);
    for (int y = 0; y < out.height(); ++y) {
        uchar *line = out.scanLine(y);
        const uint8_t *row = &grey.px[size_t(y) * size_t(grey.width)];
        for (int x = 0; x < out.width(); ++x)
            if (row[x] < threshold)
                line[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

} // namespace

// Reads the options in order and stops at the first bad one with a usage failure, exit code 2;
// --help and --version return at once with their flag set. Only --verbose and --togray stand
// alone; every other option needs '=' and a value. After the loop come the checks that need all
// options: the colour conflict, the required format, what PostScript refuses and exactly two
// operands.
std::variant<DecodeOptions, Failure> parseDecoderArgs(const QStringList &args)
{
    DecodeOptions o;
    QStringList operands;
    bool formatGiven = false;
    // Accepts a whole number from lo to hi inclusive; out is left untouched otherwise.
    auto intValue = [](const QString &text, int lo, int hi, int *out) {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (!ok || v < lo || v > hi)
            return false;
        *out = v;
        return true;
    };
    bool optionsEnded = false;
    for (const QString &arg : args) {
        switch (wordOf(arg, optionsEnded, !operands.isEmpty())) {
        case Word::EndOfOptions:
            continue;
        case Word::Operand:
            operands << arg;
            continue;
        case Word::Help:
            o.help = true;
            return o;
        case Word::Version:
            o.version = true;
            return o;
        case Word::Option:
            break;
        }
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? arg : arg.left(eq);
        const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
        if (arg == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (arg == QLatin1String("--togray")) {
            o.toGray = true;
        } else if (eq < 0) {
            return Failure::usage(QStringLiteral("Unknown option"), arg);
        } else if (key == QLatin1String("--output-format")) {
            o.format = value.toLower();
            if (o.format == QLatin1String("tiff"))
                o.format = QStringLiteral("tif");
            if (o.format == QLatin1String("jpeg"))
                o.format = QStringLiteral("jpg");
            if (!kFormats.contains(o.format))
                return Failure::usage(QStringLiteral("Unknown output format"), arg);
            formatGiven = true;
        } else if (key == QLatin1String("--dpi")) {
            // An empty value leaves o.dpi as it was.
            if (!value.isEmpty() && !intValue(value, 10, 2400, &o.dpi))
                return Failure::usage(QStringLiteral("Invalid resolution"), arg);
        } else if (key == QLatin1String("--page-range")) {
            // Spaces are removed before matching, so "1, 3-5" passes as 1,3-5. An open end such as
            // 7- is allowed. The numbers are checked against the page count later, in
            // expandPageRange.
            static const QRegularExpression form(QStringLiteral("^\\d+(-\\d*)?(,\\d+(-\\d*)?)*$"));
            o.pageRange = value;
            o.pageRange.remove(QLatin1Char(' '));
            if (!form.match(o.pageRange).hasMatch())
                return Failure::usage(QStringLiteral("Invalid page range"), arg);
        } else if (key == QLatin1String("--rotate")) {
            // Only 0, 90, 180 or 270 pass; 45 fails the multiple-of-90 test.
            if (!intValue(value, 0, 270, &o.rotate) || o.rotate % 90)
                return Failure::usage(QStringLiteral("Invalid rotation"), arg);
        } else if (key == QLatin1String("--tobitonal")) {
            if (!intValue(value, 1, 255, &o.toBitonal))
                return Failure::usage(QStringLiteral("Invalid bitonal threshold"), arg);
        } else if (key == QLatin1String("--resize")) {
            // Two percentages such as 50%x75% or 12.5%X12.5%, each above 0 and at most 1000.
            // 100%x100% is accepted but sets no resize.
            static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)%[xX](\\d+(?:\\.\\d+)?)%$"));
            const auto m = form.match(value);
            if (!m.hasMatch())
                return Failure::usage(QStringLiteral("Invalid resize"), arg);
            o.resizeW = m.captured(1).toDouble();
            o.resizeH = m.captured(2).toDouble();
            if (o.resizeW <= 0 || o.resizeH <= 0 || o.resizeW > 1000 || o.resizeH > 1000)
                return Failure::usage(QStringLiteral("Invalid resize"), arg);
            o.resize = o.resizeW != 100 || o.resizeH != 100;
        } else {
            return Failure::usage(QStringLiteral("Unknown option"), arg);
        }
    }
    if (o.toGray && o.toBitonal)
        return Failure::usage(QStringLiteral("Conflicting colour options"), QStringLiteral("--togray"));
    if (!formatGiven)
        return Failure::usage(QStringLiteral("Missing option"), QStringLiteral("--output-format"));
    if (o.format == QLatin1String("ps")) {
        // djvups lays pages out itself: it can zoom evenly but not turn or stretch them.
        if (o.rotate)
            return Failure::usage(QStringLiteral("Option not supported for PostScript output"),
                                  QStringLiteral("--rotate=%1").arg(o.rotate));
        if (o.resizeW != o.resizeH)
            return Failure::usage(QStringLiteral("Option not supported for PostScript output"), QStringLiteral("--resize"));
    }
    if (operands.size() < 2)
        return Failure::usage(QStringLiteral("Missing operand"), operands.isEmpty() ? QStringLiteral("IN") : QStringLiteral("OUTDIR"));
    if (operands.size() > 2)
        return Failure::usage(QStringLiteral("Too many operands"), operands.at(2));
    o.input = operands.at(0);
    o.outDir = operands.at(1);
    // MORVEX_WORKERS replaces the default thread count only when it is a positive number.
    if (const int fromEnv = workersFromEnvironment())
        o.workers = fromEnv;
    return o;
}

// Turns the range into page numbers in the order given, each only once: with 9 pages, "3,1-4"
// gives 3,1,2,4 and "7-" gives 7,8,9. An empty range means every page. A reversed range inside the
// document, like 5-3, is a usage error. Any number past the count, including 12-3 with 9 pages, is
// an ordinary error that states the page count.
std::variant<QList<int>, Failure> expandPageRange(const QString &range, int count)
{
    QList<int> pages;
    auto add = [&](int p) {
        if (!pages.contains(p))
            pages << p;
    };
    if (range.isEmpty()) {
        for (int p = 1; p <= count; ++p)
            add(p);
        return pages;
    }
    const QString parameter = "--page-range=" + range;
    for (const QString &item : range.split(QLatin1Char(','))) {
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        bool ok1 = true, ok2 = true;
        const int first = (dash < 0 ? item : item.left(dash)).toInt(&ok1);
        const int last = dash < 0 ? first : item.mid(dash + 1).isEmpty() ? count : item.mid(dash + 1).toInt(&ok2);
        if (!ok1 || !ok2 || first < 1 || (last < first && first <= count))
            return Failure::usage(QStringLiteral("Invalid page range"), parameter);
        if (last > count || first > count)
            return Failure::error(QStringLiteral("Page out of range"), parameter,
                                  QStringLiteral("the document has %1 page(s)").arg(count));
        for (int p = first; p <= last; ++p)
            add(p);
    }
    return pages;
}

// A multi-page dump starts with FORM:DJVM, and its first "N pages)" gives the count. A one-page
// dump starts with FORM:DJVU and counts 1. Anything else, or a DJVM dump without that phrase,
// gives 0.
int pageCountFromDump(const QString &dump)
{
    const QString top = dump.trimmed();
    if (top.startsWith(QLatin1String("FORM:DJVM"))) {
        static const QRegularExpression pagesRe(QStringLiteral("(\\d+) pages\\)"));
        const auto m = pagesRe.match(dump);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    return top.startsWith(QLatin1String("FORM:DJVU")) ? 1 : 0;
}

// Steps run in this order: resize, rotate, the colour option, then what pbm, pgm or ppm need; pbm
// is thresholded at 128 only when the image is not already 1-bit. A 1-bit page is made grey before
// scaling, so smooth scaling has shades to blend. Sizes are rounded and never drop below 1: 1000
// by 800 at 50%x200% becomes 500 by 1600.
QImage transformPage(const QImage &rendered, const DecodeOptions &o)
{
    // Qt answers a lack of memory with a null image: each step's result is checked,
    // so that a page that did not fit is not written as an empty one.
    QImage img = rendered;
    // A std::bad_alloc thrown inside these steps also ends in a null image.
    try {
        if (o.resize) {
            if (img.depth() == 1)
                img = img.convertToFormat(QImage::Format_Grayscale8);
            const int w = std::max(1, qRound(img.width() * o.resizeW / 100.0));
            const int h = std::max(1, qRound(img.height() * o.resizeH / 100.0));
            if (!img.isNull())
                img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (o.rotate && !img.isNull())
            img = img.transformed(QTransform().rotate(o.rotate));
        if (img.isNull())
            return img;
        if (o.toBitonal)
            img = bitonal(img, o.toBitonal);
        else if (o.toGray)
            img = img.convertToFormat(QImage::Format_Grayscale8);

        if (img.isNull())
            return img;
        if (o.format == QLatin1String("pbm") && img.depth() != 1)
            img = bitonal(img, 128);
        else if (o.format == QLatin1String("pgm"))
            img = img.convertToFormat(QImage::Format_Grayscale8);
        else if (o.format == QLatin1String("ppm"))
            img = img.convertToFormat(QImage::Format_RGB888);
    } catch (const std::bad_alloc &) {
        return {};
    }
    return img;
}

namespace {

constexpr const char *kDecoderUsage = R"(Usage: djvudecode --output-format=FORMAT [OPTION]... IN OUTDIR
Turns the DjVu document IN into page images in the folder OUTDIR, made when
missing: IN_0001.FORMAT, IN_0002.FORMAT, ... named after IN; or into one
PostScript file, IN.ps.

  --output-format=FORMAT  tif jpg bmp pnm ppm pgm pbm, or ps
  --dpi=N                 rendering resolution from 10 to 2400 (empty or not
                          given: the document's own)
  --page-range=RANGE      3, 3-5, 1,3,7-9 or 7- (default: every page)
  --rotate=DEGREES        clockwise: 90, 180 or 270 (not for ps)
  --resize=W%xH%          width and height in percent of the rendered size
                          (equal for ps)
  --tobitonal=N           black and white, black below N (1 to 255)
  --togray                shades of grey
  --verbose               each written file on standard output
  --help                  this text
  --version               the suite's name and version
  --                      the end of the options: a name after it may begin
                          with "-"

Errors go to standard error, each as "** Message name:  Error: WHAT: WHY"
and "Parameter: NAME". Exit status: 0 written, 1 failed, 2 wrong usage.
SIGTERM, SIGINT and SIGHUP stop the run with its helpers; the files it was
writing are removed, and the pages already written stay.
)";

// The run's options, or the exit code of a run that ends before any work: a
// failure, --help or --version.
std::variant<DecodeOptions, int> optionsOf(const QStringList &args)
{
    // Checked before parsing, so a version request is answered even when the other arguments would
    // not parse.
    if (asksForVersion(args)) {
        printLine(versionLine(QStringLiteral("djvudecode")));
        return 0;
    }
    auto parsed = parseDecoderArgs(args);
    if (auto *f = std::get_if<Failure>(&parsed))
        return endRun(*f);
    const DecodeOptions o = std::get<DecodeOptions>(parsed);
    if (o.help || o.version) {
        // chopped(1) drops the usage text's final newline.
        printLine(o.help ? QString::fromLatin1(kDecoderUsage).chopped(1)
                         : versionLine(QStringLiteral("djvudecode")));
        return 0;
    }
    return o;
}

// The document's page count. One document per worker, the first opened here
// into `documents` (not for PostScript); djvudump gives up on a damaged file
// whose readable pages the library still decodes.
std::variant<int, Failure> documentPageCount(const DecodeOptions &o, const QString &inPath, bool ps,
                                             std::vector<std::unique_ptr<DjvuDocument>> &documents)
{
    // A djvudump failure is not final yet: the count stays 0 and its detail is kept as the reason,
    // and for images the library may still open the file.
    QByteArray dump;
    const auto dumped = runTool("djvudump", {inPath}, o.input, &dump);
    int count = dumped ? 0 : pageCountFromDump(QString::fromUtf8(dump));
    QString unreadable = dumped ? dumped->detail : QString();
    // For images, the first worker's document is opened here and later reused by decodePage. A
    // library failure sets the count to 0; its reason is used only when djvudump succeeded,
    // otherwise djvudump's reason stays. When djvudump gave no count but the library opened the
    // file, the library's count is used.
    if (!ps) {
        documents.push_back(std::make_unique<DjvuDocument>());
        const QString why = documents.front()->open(inPath);
        if (!why.isEmpty()) {
            count = 0;
            if (!dumped)
                unreadable = why;
        } else if (count < 1) {
            count = documents.front()->pageCount();
        }
    }
    if (count < 1)
        return Failure::error(QStringLiteral("Not a DjVu document"), o.input, unreadable);
    return count;
}

// Where the run's files go: IN_0001.FORMAT ... or IN.ps in the output folder.
struct Output {
    QString dir;
    QString stem;
    QString format;

    // Page numbers are zero-padded to at least four digits: stem book, page 7 and format tif give
    // book_0007.tif, while page 12345 gives book_12345.tif.
    QString page(int p) const
    {
        return QDir(dir).filePath(stem + QLatin1Char('_') + QStringLiteral("%1").arg(p, 4, 10, QLatin1Char('0')) + QLatin1Char('.') + format);
    }
    QString postScript() const { return QDir(dir).filePath(stem + QLatin1String(".ps")); }
};

// One djvups run writes all chosen pages, in the range's order, into a partial file. That file
// replaces IN.ps only when the run, the close and the rename all succeed; any failure removes the
// partial and ends the run. Pages 1, 3 and 7 give -page=1,3,7, and --resize=50%x50% gives
// -zoom=50.
int writePostScript(const DecodeOptions &o, const QString &inPath, const QList<int> &pages, const Output &output)
{
    const QString target = output.postScript();
    const QString partial = partialPathFor(target);
    if (const auto why = claimPartial(partial))
        return endRun(Failure::error(QStringLiteral("Cannot write output file"), target, *why));
    QStringList list;
    for (int p : pages)
        list << QString::number(p);
    QStringList psArgs{"-page=" + list.join(QLatin1Char(','))};
    if (o.toGray)
        psArgs << "-gray";
    if (o.toBitonal)
        psArgs << "-mode=bw";
    if (o.resize)
        psArgs << QStringLiteral("-zoom=%1").arg(qRound(o.resizeW));
    FileOut out(partial);
    if (auto f = runToolInto("djvups", psArgs + QStringList{inPath}, o.input, out, target)) {
        dropPartial(partial);
        return endRun(*f);
    }
    if (!out.close()) {
        dropPartial(partial);
        return endRun(Failure::error(QStringLiteral("Cannot write output file"), target, out.reason()));
    }
    if (!commitPartial(partial, target)) {
        // The reason is read straight after the failed rename, before dropPartial can change
        // errno.
        const QString why = systemReason();
        dropPartial(partial);
        return endRun(Failure::error(QStringLiteral("Cannot write output file"), target, why));
    }
    if (o.verbose)
        printLine(QStringLiteral("%1 page(s) -> %2").arg(pages.size()).arg(target));
    return 0;
}

// What the pages of an image run share; each worker opens its own document.
struct PageRun {
    DecodeOptions o;
    QString inPath;
    QList<int> pages;
    Output output;
    // Pages in these formats keep the pixels ddjvu would give them, untouched.
    bool direct = false;
    // The pixel kind asked of the library for direct pages; Natural for every page that takes the
    // whole-image path.
    PagePixels pixels = PagePixels::Natural;
    // One slot per worker, filled on that worker's first page; slot 0 may already hold the
    // document opened while counting pages.
    std::vector<std::unique_ptr<DjvuDocument>> documents;

    QString pageParam(int p) const { return o.input + QStringLiteral(" (page %1)").arg(p); }
    // A lack of memory and a library failure get different names; both name the input and the
    // page.
    Failure notDecoded(int p, RenderResult done, const QString &why) const
    {
        return Failure::error(done == RenderResult::NoMemory ? QStringLiteral("Cannot decode the page")
                                                             : QStringLiteral("DjVuLibre could not decode the page"),
                              pageParam(p), why);
    }
};

// Straight from the library to the file, a band at a time.
std::optional<Failure> writeBands(const PageRun &run, DjvuDocument &document, int p, const QString &partial,
                                  const QString &target)
{
    auto cannotWrite = [&](const QString &why) {
        dropPartial(partial);
        return Failure::error(QStringLiteral("Cannot write output file"), target, why);
    };
    QString why;
    const std::unique_ptr<PageFileWriter> writer = bandWriterFor(run.o.format);
    // render hands the page's layout to the first callback, which opens the writer on the partial
    // file, and hands each band of up to kBandRows rows to the second callback.
    const RenderResult done = document.render(
        p, run.o.dpi, run.pixels, kBandRows,
        [&](const PageLayout &l) { return writer->begin(partial, l.size, l.format, l.dotsPerMeterX, l.dotsPerMeterY); },
        [&](const QImage &band) { return writer->write(band); }, &why);
    if (done == RenderResult::Failed || done == RenderResult::NoMemory) {
        dropPartial(partial);
        return run.notDecoded(p, done, why);
    }
    // Stopped counts as a write failure and carries the writer's own error.
    if (done == RenderResult::Stopped || !writer->finish())
        return cannotWrite(writer->error());
    if (!commitPartial(partial, target))
        return cannotWrite(systemReason());
    return std::nullopt;
}

// The page rendered whole, transformed, then written.
std::optional<Failure> writeImage(const PageRun &run, DjvuDocument &document, int p, const QString &partial,
                                  const QString &target)
{
    auto cannotWrite = [&](const QString &why) {
        dropPartial(partial);
        return Failure::error(QStringLiteral("Cannot write output file"), target, why);
    };
    const DecodeOptions &o = run.o;
    QString why;
    QImage image;
    const RenderResult done = document.render(p, o.dpi, run.pixels, &image, &why);
    if (done != RenderResult::Rendered) {
        dropPartial(partial);
        return run.notDecoded(p, done, why);
    }
    // The resolution of the pixels written, not of the rendering.
    const double dx = image.dotsPerMeterX() * (o.resize ? o.resizeW / 100 : 1.0);
    const double dy = image.dotsPerMeterY() * (o.resize ? o.resizeH / 100 : 1.0);
    // A quarter turn swaps width and height, so the two resolutions swap too. For example, 5906
    // dots per metre at a 50% resize gives dx 2953, and after a 90 degree turn that value goes on
    // the Y axis.
    const bool turned = o.rotate == 90 || o.rotate == 270;
    image = transformPage(image, o);
    // A null image here means memory ran out in transformPage, so it is reported as ENOMEM.
    if (image.isNull()) {
        dropPartial(partial);
        return run.notDecoded(p, RenderResult::NoMemory, systemReason(ENOMEM));
    }
    image.setDotsPerMeterX(qRound(turned ? dy : dx));
    image.setDotsPerMeterY(qRound(turned ? dx : dy));
    if (const auto why = writePage(image, partial, o.format))
        return cannotWrite(*why);
    if (!commitPartial(partial, target))
        return cannotWrite(systemReason());
    return std::nullopt;
}

// index is the position in the page list and worker is the thread's slot. Each worker keeps its
// own document, opened on its first page unless the slot already holds one.
std::optional<Failure> decodePage(PageRun &run, int index, int worker)
{
    const int p = run.pages[index];
    std::unique_ptr<DjvuDocument> &document = run.documents[size_t(worker)];
    if (!document) {
        document = std::make_unique<DjvuDocument>();
        const QString why = document->open(run.inPath);
        if (!why.isEmpty())
            return Failure::error(QStringLiteral("DjVuLibre could not open the document"), run.pageParam(p), why);
    }
    const QString target = run.output.page(p);
    const QString partial = partialPathFor(target);
    // Claiming the partial first makes a folder that refuses the file fail before any rendering.
    if (const auto why = claimPartial(partial))
        return Failure::error(QStringLiteral("Cannot write output file"), target, *why);
    // Gone again when the page's memory runs out before it is written.
    const auto unwound = qScopeGuard([&, before = std::uncaught_exceptions()] {
        if (std::uncaught_exceptions() > before)
            dropPartial(partial);
    });
    return run.direct ? writeBands(run, *document, p, partial, target) : writeImage(run, *document, p, partial, target);
}

// The pages on `workers` threads, each said in page order as it is done.
int decodePages(PageRun &run, int workers)
{
    const QList<int> &pages = run.pages;
    bool failed = false;
    // runInOrder gives each page index to the first lambda on one of the workers, and the second
    // lambda reports each result. A failed page is printed and makes the exit status 1; with
    // --verbose, each written file is listed. The third lambda maps an index to its page's
    // parameter.
    runInOrder(int(pages.size()), workers,
        [&](int index, int worker) -> std::optional<Failure> {
            // What runs out of memory outside the rendering and writing, which say so themselves.
            try {
                return decodePage(run, index, worker);
            } catch (const std::bad_alloc &) {
                return run.notDecoded(pages[index], RenderResult::NoMemory, systemReason(ENOMEM));
            }
        },
        [&](int index, const std::optional<Failure> &f) {
            if (f) {
                printFailure(*f);
                failed = true;
            } else if (run.o.verbose) {
                printLine(QStringLiteral("page %1 -> %2").arg(pages[index]).arg(run.output.page(pages[index])));
            }
        },
        [&](int index) { return run.pageParam(pages[index]); });
    return failed ? 1 : 0;
}

// The order matters. The tools are checked before the input is read, the page count is known
// before the range is checked, and the folder exists before leftover partials are cleared and the
// first page is probed.
int decode(const QStringList &args)
{
    auto options = optionsOf(args);
    if (const int *exitCode = std::get_if<int>(&options))
        return *exitCode;
    PageRun run;
    run.o = std::get<DecodeOptions>(options);
    const DecodeOptions &o = run.o;
    const bool ps = o.format == QLatin1String("ps");
    if (auto f = requireTools(decoderTools(ps)))
        return endRun(*f);

    run.inPath = absoluteOperand(o.input);
    if (!QFileInfo(run.inPath).isFile())
        return endRun(Failure::error(QStringLiteral("Input file not found"), o.input));
    const auto counted = documentPageCount(o, run.inPath, ps, run.documents);
    if (auto *f = std::get_if<Failure>(&counted))
        return endRun(*f);
    const int count = std::get<int>(counted);
    auto range = expandPageRange(o.pageRange, count);
    if (auto *f = std::get_if<Failure>(&range))
        return endRun(*f);
    run.pages = std::get<QList<int>>(range);

    run.output.dir = absoluteOperand(o.outDir);
    if (const auto why = makeFolder(run.output.dir))
        return endRun(Failure::error(QStringLiteral("Cannot create output folder"), o.outDir, *why));
    run.output.stem = QFileInfo(run.inPath).completeBaseName();
    run.output.format = o.format;
    {
        // Lists every name a run on this input can write in the folder, for removeDeadPartials:
        // IN.ps and each page of the document, not just the chosen range.
        QStringList targets{run.output.stem + QLatin1String(".ps")};
        for (int p = 1; p <= count; ++p)
            targets << QFileInfo(run.output.page(p)).fileName();
        removeDeadPartials(run.output.dir, targets);
    }
    if (ps)
        return writePostScript(o, run.inPath, run.pages, run.output);

    // Bands go straight to the file only for tif and the PNM formats, and only when o.transforms()
    // is false; jpg and bmp always take the whole-image path. For direct pages, pgm, ppm and pbm
    // ask the library for grey, colour or black-and-white pixels.
    run.direct = !o.transforms() && QStringList{"tif", "pnm", "ppm", "pgm", "pbm"}.contains(o.format);
    run.pixels = !run.direct                        ? PagePixels::Natural
                 : o.format == QLatin1String("pgm") ? PagePixels::Grey
                 : o.format == QLatin1String("ppm") ? PagePixels::Colour
                 : o.format == QLatin1String("pbm") ? PagePixels::Black
                                                    : PagePixels::Natural;
    // A folder that takes no files is said once, with the system's reason, before any page is decoded.
    {
        const QString first = run.output.page(run.pages.first());
        const QString probe = partialPathFor(first);
        if (const auto why = claimPartial(probe))
            return endRun(Failure::error(QStringLiteral("Cannot write output file"), first, *why));
        dropPartial(probe);
    }
    // Never more threads than pages: 8 cores and 3 pages give 3 workers. documents gets at least
    // one slot and keeps the document already opened at index 0.
    const int workers = std::min<int>(o.workers > 0 ? o.workers : availableCores(), int(run.pages.size()));
    run.documents.resize(size_t(std::max(1, workers)));
    return decodePages(run, workers);
}

} // namespace

int runDecoder(const QStringList &args)
{
    // Sets up stopping on SIGTERM, SIGINT and SIGHUP before any work starts; runEnded is given
    // decode's exit code.
    stopCleanlyOnSignals();
    return runEnded(decode(args));
}

} // namespace morvex
