#include "encoder.h"
#include "imageread.h"
#include "pagecoding.h"
#include "pagememory.h"
#include "profilefile.h"
#include "stop.h"
#include "textlayer.h"
#include "workfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>
#include <malloc.h>

namespace morvex {

namespace {

// The temporary folder's name begins so; a killed run's is known by it.
const QString kTemporaryPrefix = QStringLiteral("documenttodjvu");
// Pages that share one shape dictionary, at most: a book's pages wait for the rest
// of their run, holding their shapes, and matching grows with the shapes held.
constexpr int kPagesPerDictionary = 20;

const QStringList kInputSuffixes = {"tif", "tiff", "jpg", "jpeg", "bmp", "gif", "pnm", "ppm", "pgm", "pbm"};

struct Source {
    QString name; // as the user gave it, for messages
    QString path;
    int index = 0; // page inside a multi-page TIFF
    int count = 1;
    PageShape shape;
};

// The page as failures name it.
QString pageParameter(const Source &src)
{
    return src.count > 1 ? src.name + QStringLiteral(" (page %1)").arg(src.index + 1) : src.name;
}

struct PageResult {
    bool skipped = false;
    std::optional<Failure> failure;
    QString file;
    QString kind;
    qint64 bytes = 0;
    QString parameter;
    std::optional<PreparedPage> waiting; // kept as shapes until the document codes them
};

PageResult codePage(const Source &src, const EncodeOptions &options, const QString &dirPath, bool shareShapes)
{
    PageResult result;
    const QString parameter = pageParameter(src);
    result.parameter = parameter;
    auto read = readPage(src.path, src.index);
    if (auto *why = std::get_if<QString>(&read)) {
        result.failure = Failure::error(QStringLiteral("Cannot read input image"), parameter, *why);
        return result;
    }
    const QImage image = std::move(std::get<QImage>(read));
    auto prepared = preparePage(image, options, dirPath, shareShapes);
    if (auto *f = std::get_if<Failure>(&prepared)) {
        result.failure = *f;
        return result;
    }
    const PreparedPage &page = std::get<PreparedPage>(prepared);
    if (auto f = codePreparedPage(page, parameter)) {
        result.failure = f;
        return result;
    }
    if (!options.textLanguages.isEmpty()) {
        // Read the page as it is coded: a negative is read turned positive.
        QImage read = image;
        if (invertsPage(options.profile.family))
            read.invertPixels();
        if (auto f = addTextLayer(options.textLanguages, read, page.dpi, page.pictures, page.file, parameter, options.verbose)) {
            result.failure = f;
            return result;
        }
    }
    result.file = page.file;
    result.kind = page.kind;
    result.bytes = QFileInfo(page.file).size();
    if (page.shapes)
        result.waiting = std::move(std::get<PreparedPage>(prepared));
    return result;
}

std::variant<QStringList, Failure> readList(const QString &listFile)
{
    QFile f(absoluteOperand(listFile));
    if (!f.open(QIODevice::ReadOnly))
        return Failure::error(QStringLiteral("Cannot read file list"), listFile, f.errorString());
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    QStringList names;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            names << line;
    }
    if (names.isEmpty())
        return Failure::error(QStringLiteral("File list is empty"), listFile);
    return names;
}

} // namespace

void keepFreedPageMemory()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

namespace {

constexpr const char *kEncoderUsage = R"(Usage: documenttodjvu [OPTION]... IN OUT
  or:  documenttodjvu [OPTION]... --filelist=LIST OUT
Turns scanned page images into the DjVu document OUT: the image IN, or the
images named in the file LIST, one name a line; every image of a multi-page
TIFF is a page. Images: tif tiff jpg jpeg bmp gif pnm ppm pgm pbm.

  --profile=NAME[DPI]  how pages are coded, and their resolution from 25 to
                       1200 (the image's own, else 300, when not given):
%PROFILES%
  --lossless, --quasilossless, --conservative, --lossy, --aggressive
                       text kept as scanned, or smaller files (one of them)
  --jb2-format=bitonal|color|none
                       a text layer only; text and colour layers; one picture
  --filelist=LIST      the pages are the images named in LIST
  --workers=N          pages coded at once (default: one per core, or
                       MORVEX_WORKERS)
  --verbose            progress on standard output
  --help               this text
  --version            the suite's name and version
  --                   the end of the options: a name after it may begin
                       with "-"

Errors go to standard error, each as "** Message name:  Error: WHAT: WHY"
and "Parameter: NAME". Exit status: 0 written, 1 failed, 2 wrong usage.
SIGTERM, SIGINT and SIGHUP stop the run with its helpers; the older OUT stays
as it was and nothing of the run is left behind.
)";

// The profile names come from the table the window reads, so the two cannot part.
QString usage()
{
    QStringList names;
    for (const Profiles::Profile &p : Profiles::All)
        if (p.family != Profiles::Family::My)
            names << QString::fromUtf8(p.name.data(), qsizetype(p.name.size()));
    names.first() += QStringLiteral(" (the default)");
    const QString words = names.join(QStringLiteral(", ")) + QStringLiteral("; my_ is the user's own, read from profiles.ini");
    const QString indent(23, QLatin1Char(' '));
    QStringList lines{indent};
    for (const QString &word : words.split(QLatin1Char(' '))) {
        if (lines.last().size() > indent.size() && lines.last().size() + 1 + word.size() > 79)
            lines << indent;
        lines.last() += (lines.last().size() > indent.size() ? QStringLiteral(" ") : QString()) + word;
    }
    return QString::fromLatin1(kEncoderUsage).replace(QLatin1String("%PROFILES%"), lines.join(QLatin1Char('\n'))).chopped(1);
}

// The run's options, or the exit code of a run that ends before any work: a
// failure, --help or --version.
std::variant<EncodeOptions, int> optionsOf(const QStringList &args)
{
    if (asksForVersion(args)) {
        printLine(versionLine(QStringLiteral("documenttodjvu")));
        return 0;
    }
    auto parsed = parseEncoderArgs(args);
    if (auto *own = std::get_if<EncodeOptions>(&parsed); own && !own->help && !own->version)
        if (auto f = applyOwnProfile(*own))
            parsed = *f;
    if (auto *f = std::get_if<Failure>(&parsed))
        return endRun(*f);
    const EncodeOptions o = std::get<EncodeOptions>(parsed);
    if (o.help || o.version) {
        printLine(o.help ? usage() : versionLine(QStringLiteral("documenttodjvu")));
        return 0;
    }
    return o;
}

// Every page of every input, each input checked before any page is coded.
std::variant<QList<Source>, Failure> pageSources(const EncodeOptions &o)
{
    QStringList names{o.input};
    if (!o.listFile.isEmpty()) {
        auto list = readList(o.listFile);
        if (auto *f = std::get_if<Failure>(&list))
            return *f;
        names = std::get<QStringList>(list);
    }
    QList<Source> pages;
    for (const QString &name : names) {
        const QString path = absoluteOperand(name);
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            return Failure::error(QStringLiteral("Input file not found"), name);
        if (!kInputSuffixes.contains(info.suffix().toLower()))
            return Failure::error(QStringLiteral("Unsupported input format"), name);
        QImageReader reader(path);
        if (!reader.canRead())
            return Failure::error(QStringLiteral("Cannot read input image"), name, reader.errorString());
        const auto read = pageShapes(path);
        if (auto *why = std::get_if<QString>(&read))
            return Failure::error(QStringLiteral("Cannot read input image"), name, *why);
        const QList<PageShape> &shapes = std::get<QList<PageShape>>(read);
        // A TIFF's pages, each its own; of any other file its first image.
        const int count = reader.format() == "tiff" ? int(shapes.size()) : 1;
        for (int i = 0; i < count; ++i)
            pages.append(Source{name, path, i, count, shapes.value(i)});
    }
    return pages;
}

// Each page's memory from its header, before any is read: a page that cannot
// be coded fails the run here, rather than the allocator in the middle of it.
// The largest page's bytes come back.
std::variant<qint64, Failure> largestPageBytes(const EncodeOptions &o, const QList<Source> &pages, qint64 bound)
{
    const bool wholePhoto = planPage(o, false, 0).coding == Coding::Photo;
    qint64 largest = 0;
    for (const Source &s : pages) {
        const qint64 bytes = pageWorkingBytes(s.shape, invertsPage(o.profile.family), wholePhoto);
        if (auto why = pageTooLarge(s.shape.size, bytes, bound))
            return Failure::error(QStringLiteral("Page too large"), pageParameter(s), *why);
        largest = std::max(largest, bytes);
    }
    return largest;
}

// Progress for the front-end: pages+1 file-type lines set its total to the page
// count; the first finished page switches it to counting done pages (from 1),
// and each later one adds one, so it shows 100 % with the last page.
void printPlan(const EncodeOptions &o, const QList<Source> &pages)
{
    const int total = int(pages.size());
    printLine(QStringLiteral("DjVuProcess.file_type: DjVu document, %1 page(s) -> %2").arg(total).arg(o.output));
    for (int i = 0; i < total; ++i) {
        const Source &s = pages.at(i);
        // The name goes in last: a "%1" in it must stay as it is.
        printLine(QStringLiteral("DjVuProcess.file_type: page %1 of %2 from ").arg(i + 1).arg(total)
                  + s.name
                  + (s.count > 1 ? QStringLiteral(" (image %1 of %2)").arg(s.index + 1).arg(s.count)
                                 : QString()));
    }
}

// One page on a worker thread. An exception must not leave the thread: it would
// end the process with no word and leave the partial output behind.
PageResult codePageCaught(const Source &src, const EncodeOptions &o, const QString &dir, bool shareShapes)
{
    try {
        return codePage(src, o, dir, shareShapes);
    } catch (const std::bad_alloc &) {
        PageResult r;
        const QSize size = src.shape.size;
        r.failure = Failure::error(QStringLiteral("Out of memory"), pageParameter(src),
                                   QStringLiteral("%1 x %2 pixels").arg(size.width()).arg(size.height()));
        return r;
    } catch (const std::exception &e) {
        PageResult r;
        r.failure = Failure::error(QStringLiteral("Unexpected error"), pageParameter(src), QString::fromLocal8Bit(e.what()));
        return r;
    }
}

// The pages' results as the workers leave them, for the thread that reports them.
struct Finished {
    std::vector<PageResult> results;
    QMutex mutex;
    QWaitCondition one;
    std::deque<int> pages;
    std::atomic<bool> stop = false;
};

void startPages(QThreadPool &pool, const QList<Source> &pages, const EncodeOptions &o, const TemporaryFolder &work,
                Finished &finished)
{
    const int total = int(pages.size());
    for (int i = 0; i < total; ++i) {
        pool.start([&pages, &o, &work, &finished, i, total] {
            PageResult r;
            if (finished.stop) {
                r.skipped = true;
            } else {
                const QString dir = work.filePath(QStringLiteral("p%1").arg(i + 1, 5, 10, QLatin1Char('0')));
                QDir().mkpath(dir);
                r = codePageCaught(pages.at(i), o, dir, total > 1);
            }
            QMutexLocker lock(&finished.mutex);
            finished.results[size_t(i)] = std::move(r);
            finished.pages.push_back(i);
            finished.one.wakeAll();
        });
    }
}

int nextFinished(Finished &finished)
{
    QMutexLocker lock(&finished.mutex);
    while (finished.pages.empty())
        finished.one.wait(&finished.mutex);
    const int i = finished.pages.front();
    finished.pages.pop_front();
    return i;
}

// Runs of pages, as even as can be, each coded with its own dictionary as soon
// as its last page is in; its shapes are let go then.
struct Runs {
    int total = 0;
    int count = 0;
    int length = 0;
    std::vector<int> waiting;
    // Runs end in the order their pages finish; they are told in page order.
    std::vector<std::optional<QString>> lines;
    size_t told = 0;

    explicit Runs(int pages) : total(pages)
    {
        count = (total + kPagesPerDictionary - 1) / kPagesPerDictionary;
        length = (total + count - 1) / count;
        waiting.assign(size_t(count), length);
        waiting.back() = total - (count - 1) * length;
        lines.resize(size_t(count));
    }
    int end(int run) const { return std::min(total, (run + 1) * length); }
    QString pages(int run) const { return QStringLiteral("%1-%2").arg(run * length + 1).arg(end(run)); }
};

// What a run's coding came to, for the progress: its pages were reported before
// their ink was coded.
struct RunCoded {
    qint64 dictionaryBytes = 0, pageBytes = 0;
    bool waited = false;
};

std::optional<Failure> codeRun(const Runs &runs, int run, std::vector<PageResult> &results, RunCoded *coded)
{
    QList<const PreparedPage *> shaped;
    QStringList parameters;
    const int end = runs.end(run);
    for (int k = run * runs.length; k < end; ++k)
        if (results[size_t(k)].waiting) {
            shaped << &*results[size_t(k)].waiting;
            parameters << results[size_t(k)].parameter;
        }
    auto f = codeSharedShapes(shaped, parameters, QStringLiteral("shapes%1.djvi").arg(run + 1), &coded->dictionaryBytes);
    coded->waited = !shaped.isEmpty();
    for (int k = run * runs.length; k < end; ++k) {
        coded->pageBytes += QFileInfo(results[size_t(k)].file).size();
        results[size_t(k)].waiting.reset();
    }
    return f;
}

QString runLine(const Runs &runs, int run, const RunCoded &coded)
{
    return !coded.waited ? QString()
           : coded.dictionaryBytes > 0
               ? QStringLiteral("Pages %1: %2 bytes, with %3 bytes of shapes they share")
                     .arg(runs.pages(run)).arg(coded.pageBytes).arg(coded.dictionaryBytes)
               : QStringLiteral("Pages %1: %2 bytes, no shapes shared").arg(runs.pages(run)).arg(coded.pageBytes);
}

// Takes each page as a worker finishes it, codes each run's shapes once its
// pages are in, and reports the progress; the first failure stops the rest.
std::optional<Failure> collectPages(const EncodeOptions &o, Finished &finished)
{
    const int total = int(finished.results.size());
    std::optional<Failure> failure;
    Runs runs(total);
    for (int done = 0, reported = 0; done < total; ++done) {
        const int i = nextFinished(finished);
        const PageResult &r = finished.results[size_t(i)];
        if (r.skipped)
            continue;
        if (r.failure) {
            if (!failure)
                failure = r.failure;
            finished.stop = true;
            continue;
        }
        const int run = i / runs.length;
        const bool waited = r.waiting.has_value();
        std::optional<RunCoded> coded;
        if (--runs.waiting[size_t(run)] == 0 && !failure) {
            coded.emplace();
            std::optional<Failure> f;
            try {
                f = codeRun(runs, run, finished.results, &*coded);
            } catch (const std::bad_alloc &) {
                f = Failure::error(QStringLiteral("Out of memory"), o.output,
                                   QStringLiteral("coding the shapes pages %1 share").arg(runs.pages(run)));
            }
            if (f) {
                failure = f;
                finished.stop = true;
            }
        }
        if (!o.verbose || failure)
            continue;
        ++reported;
        const QString size = waited ? QStringLiteral("coded together with pages ") + runs.pages(run)
                                    : QStringLiteral("%1 bytes").arg(r.bytes);
        const QString about = QStringLiteral("page %1 (%2 of %3), %4, %5").arg(i + 1).arg(reported).arg(total).arg(r.kind, size);
        printLine(reported == 1 ? QStringLiteral("Finished DocumentToDjVu.page_no %1").arg(about)
                                : QStringLiteral("Finished DjVuProcess.file_type %1").arg(about));
        if (coded)
            runs.lines[size_t(run)] = runLine(runs, run, *coded);
        for (; runs.told < runs.lines.size() && runs.lines[runs.told]; ++runs.told)
            if (!runs.lines[runs.told]->isEmpty())
                printLine(*runs.lines[runs.told]);
    }
    return failure;
}

// The coded pages into the partial output: a single page as it is, several
// bundled by djvm.
std::optional<Failure> writeDocument(const EncodeOptions &o, const std::vector<PageResult> &results, const QString &partial)
{
    if (results.size() == 1) {
        QFile in(results[0].file);
        if (!in.open(QIODevice::ReadOnly))
            return Failure::error(QStringLiteral("Cannot read temporary file"), in.fileName(), in.errorString());
        FileOut out(partial);
        const QByteArray page = in.readAll();
        if (in.error() != QFileDevice::NoError || page.size() != in.size())
            return Failure::error(QStringLiteral("Cannot read temporary file"), in.fileName(), in.errorString());
        if (!out.write(page) || !out.close())
            return Failure::error(QStringLiteral("Cannot write output file"), o.output, out.reason());
        return std::nullopt;
    }
    QStringList args{"-c", partial};
    for (const PageResult &r : results)
        args << r.file;
    return runTool("djvm", args, o.output);
}

int encode(const QStringList &args)
{
    auto options = optionsOf(args);
    if (const int *exitCode = std::get_if<int>(&options))
        return *exitCode;
    const EncodeOptions o = std::get<EncodeOptions>(options);
    if (auto f = requireTools(encoderTools(!o.textLanguages.isEmpty())))
        return endRun(*f);
    if (!o.textLanguages.isEmpty())
        TextReader::shared(o.textLanguages); // loads Tesseract before the workers start
    QImageReader::setAllocationLimit(4096); // a 600-dpi A4 colour page is over the default
    keepFreedPageMemory();

    auto sources = pageSources(o);
    if (auto *f = std::get_if<Failure>(&sources))
        return endRun(*f);
    const QList<Source> pages = std::get<QList<Source>>(sources);
    const qint64 bound = pageMemoryBound();
    const auto largest = largestPageBytes(o, pages, bound);
    if (auto *f = std::get_if<Failure>(&largest))
        return endRun(*f);

    const QString outPath = absoluteOperand(o.output);
    if (QFileInfo(outPath).isDir())
        return endRun(Failure::error(QStringLiteral("Cannot write output file"), o.output, systemReason(EISDIR)));
    removeDeadPartials(QFileInfo(outPath).path(), {QFileInfo(outPath).fileName()});
    removeDeadTemporaryFolders(kTemporaryPrefix);
    const QString partial = partialPathFor(outPath);
    if (const auto why = claimPartial(partial))
        return endRun(Failure::error(QStringLiteral("Cannot write output file"), o.output, *why));
    auto failAndClean = [&](const Failure &f) {
        dropPartial(partial);
        return endRun(f);
    };

    const int total = int(pages.size());
    if (o.verbose)
        printPlan(o, pages);

    TemporaryFolder work(kTemporaryPrefix);
    if (!work.isValid())
        return failAndClean(Failure::error(QStringLiteral("Cannot create temporary folder"), QDir::tempPath(), work.errorString()));

    // No more pages at once than fit together.
    const int workers = int(std::clamp<qint64>(bound / std::max<qint64>(1, std::get<qint64>(largest)), 1,
                                               std::min(total, o.workers > 0 ? o.workers : QThread::idealThreadCount())));
    Finished finished;
    finished.results.resize(static_cast<size_t>(total));
    std::optional<Failure> failure;
    {
        QThreadPool pool;
        pool.setMaxThreadCount(std::max(1, workers));
        startPages(pool, pages, o, work, finished);
        failure = collectPages(o, finished);
        pool.waitForDone();
    }
    if (failure)
        return failAndClean(*failure);
    if (auto f = writeDocument(o, finished.results, partial))
        return failAndClean(*f);
    if (!commitPartial(partial, outPath))
        return failAndClean(Failure::error(QStringLiteral("Cannot write output file"), o.output, systemReason()));
    if (o.verbose)
        printLine(QStringLiteral("Document written: ") + o.output
                  + QStringLiteral(", %1 page(s), %2 bytes").arg(total).arg(QFileInfo(outPath).size()));
    return 0;
}

} // namespace

int runEncoder(const QStringList &args)
{
    stopCleanlyOnSignals();
    return runEnded(encode(args));
}

} // namespace morvex
