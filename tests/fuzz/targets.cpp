/*
 * Defines the fuzz targets. Each target pairs a name, the seed suffixes it takes, a flag for
 * running an external tool, and a function that gets the input path, a work directory and the
 * case's Random. In-process targets call the TIFF and Qt readers, the page preparation and JB2
 * coding, the DjVu document renderer and writers, or the profile reader directly. Each returns
 * Good, Refused with the reason the code gave, or Finding when a result breaks a rule checked
 * here. Tool targets run a program in its own process group with a time limit and pass what they
 * observe to judge(). Every option choice is drawn from Random, so a case repeats from its seed.
 */
#include "targets.h"

#include "djvudocument.h"
#include "jb2.h"
#include "pagecoding.h"
#include "pagewriter.h"
#include "decoder.h"
#include "profilefile.h"
#include "shapes.h"
#include "tiffread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include <limits>

#include <signal.h>
#include <unistd.h>

namespace fuzz {

using namespace morvex;

namespace {

// Each entry is equally likely, by index.
template<typename T, size_t N>
const T &pick(const T (&choices)[N], Random &random)
{
    return choices[random.below(N)];
}

// A damaged size field can ask for a page of thousands of megapixels that reads in
// a moment and then takes minutes to prepare; such a page is read, not prepared.
constexpr qint64 kPreparedPixels = 8'000'000;

// A Finding reports a broken rule; Refused is an input the code declined with a reason.
Outcome finding(const QString &what) { return {Verdict::Finding, what}; }
Outcome refused(const QString &what) { return {Verdict::Refused, what}; }

// The pages of a multi-page file that are read: the first two and the last, as a
// broken directory chain can claim thousands.
QList<int> someOf(int count)
{
    // Reads at most three pages, in this order: for 1 page {0}, for 2 pages {0, 1}, for 5 pages
    // {0, 1, 4}.
    QList<int> pages{0};
    if (count > 1)
        pages << 1;
    if (count > 2)
        pages << count - 1;
    return pages;
}

// Read as the encoder reads a page: TIFF through our own reader first, anything
// else (and what it declines) through Qt's, turned as the file's orientation says.
std::variant<QImage, QString> readEncoderPage(const QString &path, int index)
{
    // The suffix check ignores case. A null image from our reader, or a file that is not TIFF,
    // falls through to Qt's reader.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QImage image = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff") ? readTiffPage(path, index) : QImage();
    if (!image.isNull())
        return image;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Qt is asked to jump only for pages after the first; failing to reach or read the page
    // returns Qt's error text.
    if (index > 0 && !reader.jumpToImage(index))
        return reader.errorString();
    image = reader.read();
    if (image.isNull())
        return reader.errorString();
    return image;
}

// Our TIFF reader and Qt's must agree on the size of any page both read. Their pixels
// may differ on a damaged strip: libtiff read by rows stops at the last row's bytes,
// Qt's read by strips fills what is missing with black.
std::optional<QString> tiffReadersDisagree(const QString &path, int index)
{
    // A mismatch is reported only when both readers produce an image; any refusal gives no result.
    const QImage ours = readTiffPage(path, index);
    if (ours.isNull())
        return std::nullopt;
    QImageReader reader(path);
    if (index > 0 && !reader.jumpToImage(index))
        return std::nullopt;
    const QImage theirs = reader.read();
    if (theirs.isNull() || ours.size() == theirs.size())
        return std::nullopt;
    return QStringLiteral("page %1: our TIFF reader reads %2x%3, Qt's %4x%5")
        .arg(index + 1).arg(ours.width()).arg(ours.height()).arg(theirs.width()).arg(theirs.height());
}

// A page kept as shapes goes through the shared dictionary's vote and the JB2 coder
// here, as a book's pages would.
void codeShapes(const ShapedPage &page, int dpi)
{
    // The page is passed twice, so the shared dictionary vote sees two pages. Each resulting page
    // is coded against the dictionary, and then the original is coded alone with an empty one.
    const SharedShapes shared = sharedShapes({page, page}, dpi);
    jb2Dictionary(shared.dictionary);
    for (const ShapedPage &p : shared.pages)
        jb2Page(p.width, p.height, shared.dictionary, p.shapes, p.blits);
    jb2Page(page.width, page.height, {}, page.shapes, page.blits);
}

Outcome encoderPages(const QString &input, const QString &work, Random &random)
{
    // A file Qt cannot identify is refused with Qt's reason before any page is read.
    QImageReader probe(input);
    if (!probe.canRead())
        return refused(probe.errorString());
    // Only TIFF asks for a page count, and a count below 1 is taken as one page.
    const int count = probe.format() == "tiff" ? std::max(1, probe.imageCount()) : 1;
    for (int index : someOf(count)) {
        // This suffix check is case-sensitive, unlike the one in readEncoderPage.
        if (QFileInfo(input).suffix() == QLatin1String("tif"))
            if (auto differ = tiffReadersDisagree(input, index))
                return finding(*differ);
        auto read = readEncoderPage(input, index);
        if (auto *why = std::get_if<QString>(&read))
            return refused(*why);
        const QImage &image = std::get<QImage>(read);
        // Pages over the limit are skipped, not refused, so the later pages are still tried.
        if (qint64(image.width()) * image.height() > kPreparedPixels)
            continue;
        static const Family families[] = {Family::Scan, Family::Bitonal, Family::Photo, Family::Clean,
                                          Family::Invert, Family::Fast, Family::FineText, Family::Map};
        static const Quality qualities[] = {Quality::Lossless, Quality::Default, Quality::Aggressive};
        EncodeOptions options;
        options.profile.family = pick(families, random);
        // A dpi of 0 or 300 is drawn, along with whether quality counts as given and which
        // quality.
        options.profile.dpi = random.chance(50) ? 0 : 300;
        options.qualityGiven = random.chance(50);
        options.quality = pick(qualities, random);
        const bool share = random.chance(50);
        // Each page gets its own directory, page0, page1 and so on, under the work directory.
        const QString dir = QDir(work).filePath(QStringLiteral("page%1").arg(index));
        QDir().mkpath(dir);
        auto prepared = preparePage(image, options, dir, share);
        // A page that was read but then failed preparation is a finding, named with the Failure's
        // name and parameter.
        if (auto *f = std::get_if<Failure>(&prepared))
            return finding(QStringLiteral("a page that was read was not prepared: ") + f->name + QStringLiteral(": ") + f->parameter);
        const PreparedPage &page = std::get<PreparedPage>(prepared);
        if (page.shapes)
            codeShapes(*page.shapes, page.dpi);
    }
    return {Verdict::Good, {}};
}

Outcome decoderPages(const QString &input, const QString &work, Random &random)
{
    DjvuDocument document;
    // open() returns an empty string on success and the reason otherwise.
    if (const QString why = document.open(input); !why.isEmpty())
        return refused(why);
    const int count = document.pageCount();
    // A document that opened with no pages and no reason breaks the rule that a refusal gives a
    // reason.
    if (count < 1)
        return finding(QStringLiteral("opened without a page and without a reason"));
    for (int index : someOf(count)) {
        // Page numbers given to render() start at 1.
        const int page = index + 1;
        static const int dpis[] = {0, 25, 72};
        const int dpi = pick(dpis, random);
        QString why;
        // A quarter of the pages are rendered whole, transformed and written through writePage;
        // the rest go through the band writers below.
        if (random.chance(25)) { // the whole page, turned and reduced as the decoder's options ask
            QImage image;
            if (document.render(page, dpi, PagePixels::Natural, &image, &why) != RenderResult::Rendered) {
                if (why.isEmpty())
                    return finding(QStringLiteral("page %1 refused without a reason").arg(page));
                return refused(why);
            }
            DecodeOptions o;
            static const char *formats[] = {"jpg", "bmp", "tif", "pgm"};
            o.format = QLatin1String(pick(formats, random));
            // Turned by 0, 90, 180 or 270 degrees.
            o.rotate = 90 * int(random.below(4));
            // Either 0 or a value from 1 to 255; grey is tried only when this is 0.
            o.toBitonal = random.chance(30) ? 1 + int(random.below(255)) : 0;
            o.toGray = !o.toBitonal && random.chance(30);
            o.resize = random.chance(30);
            // A resize of 10 to 209 is drawn, and width and height always get the same value.
            o.resizeW = o.resize ? 10 + double(random.below(200)) : 100;
            o.resizeH = o.resizeW;
            const QString file = QDir(work).filePath(QStringLiteral("page.") + o.format);
            // writePage returns a message only on failure; a rendered page that cannot be written
            // is a finding.
            if (const auto failed = writePage(transformPage(image, o), file, o.format))
                return finding(QStringLiteral("page %1 rendered but not written as %2: %3").arg(page).arg(o.format, *failed));
            continue;
        }
        // Straight to a file, band by band, as the decoder writes these formats.
        static const std::pair<const char *, PagePixels> kinds[] = {
            {"tif", PagePixels::Natural}, {"pnm", PagePixels::Natural}, {"pgm", PagePixels::Grey},
            {"ppm", PagePixels::Colour}, {"pbm", PagePixels::Black}};
        const auto &[format, pixels] = pick(kinds, random);
        // Bands of 7 rows, 64 rows, or the whole page in one band.
        static const int bandRows[] = {7, 64, std::numeric_limits<int>::max()};
        const std::unique_ptr<PageFileWriter> writer = bandWriterFor(QLatin1String(format));
        const QString file = QDir(work).filePath(QStringLiteral("page.") + QLatin1String(format));
        QSize size;
        int rows = 0;
        bool tooLarge = false, bandWrong = false;
        const RenderResult done = document.render(
            page, dpi, pixels, pick(bandRows, random),
            [&](const PageLayout &l) {
                size = l.size;
                tooLarge = qint64(l.size.width()) * l.size.height() > kPreparedPixels;
                // Returning false for an oversized layout means no file is begun; the tooLarge
                // flag separates that stop from a writer that stopped.
                return !tooLarge && writer->begin(file, l.size, l.format, l.dotsPerMeterX, l.dotsPerMeterY);
            },
            [&](const QImage &band) {
                // Every band must be as wide as the layout and hold at least one row; rows adds up
                // the height written.
                bandWrong |= band.width() != size.width() || band.height() < 1;
                rows += band.height();
                return writer->write(band);
            },
            &why);
        // Failed and NoMemory must carry a reason, or they count as findings.
        if (done == RenderResult::Failed || done == RenderResult::NoMemory) {
            if (why.isEmpty())
                return finding(QStringLiteral("page %1 refused without a reason").arg(page));
            return refused(why);
        }
        // Checked before Stopped, so the stop caused by declining an oversized page is not
        // reported.
        if (tooLarge)
            continue;
        if (done == RenderResult::Stopped)
            return finding(QStringLiteral("page %1: the %2 writer stopped").arg(page).arg(QLatin1String(format)));
        // The bands must add up to exactly the page height; a page 100 rows high in bands of 64
        // needs 64 + 36.
        if (bandWrong || rows != size.height())
            return finding(QStringLiteral("page %1: bands of %2 rows in all for a page of %3x%4")
                               .arg(page).arg(rows).arg(size.width()).arg(size.height()));
        // finish() is reached only after a complete page, so its failure is a finding.
        if (!writer->finish())
            return finding(QStringLiteral("page %1: the %2 file was not finished").arg(page).arg(QLatin1String(format)));
    }
    return {Verdict::Good, {}};
}

Outcome profileFile(const QString &input, const QString &, Random &)
{
    const auto read = readProfileFile(input);
    if (const auto *f = std::get_if<Failure>(&read)) {
        // Any refusal must name both the failure and its parameter; the refused text adds the
        // detail when there is one.
        if (f->name.isEmpty() || f->parameter.isEmpty())
            return finding(QStringLiteral("a refusal without its name or line: ") + f->name + QLatin1Char('|') + f->parameter);
        return refused(f->name + (f->detail.isEmpty() ? QString() : QStringLiteral(": ") + f->detail));
    }
    return {Verdict::Good, {}};
}

// A tool run in its own process group, so that a hung run is ended with everything it started.
ToolRunFacts runTool(const Settings &settings, const QString &tool, const QStringList &args, const QString &work)
{
    ToolRunFacts facts;
    facts.timeLimitSeconds = settings.timeLimitSeconds;
    const QString tmp = QDir(work).filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Temporary files go under work/tmp, so any left behind can be found afterwards.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // Points XDG_CONFIG_HOME at a path under tmp that this code never creates.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp + QStringLiteral("/no-config"));
    QProcess p;
    p.setProgram(QDir(settings.toolsDir).filePath(tool));
    p.setArguments(args);
    p.setWorkingDirectory(work);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    // In the child, setpgid(0, 0) makes the tool lead a new group whose id equals its process id.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start();
    // If the tool never starts, the facts keep their default values.
    if (!p.waitForStarted(-1))
        return facts;
    // Kept now: Qt forgets the id once the process has ended, and kill(-0) is our own group.
    const pid_t group = pid_t(p.processId());
    // A nonpositive id would make the negative kill below reach the wrong group, so the run stops
    // here.
    if (group <= 0)
        return facts;
    // On timeout the whole group is killed and reaped, and no stderr or exit code is gathered.
    if (!p.waitForFinished(settings.timeLimitSeconds * 1000)) {
        ::kill(-group, SIGKILL);
        p.waitForFinished(-1);
        facts.end = ToolRunFacts::End::TimedOut;
        return facts;
    }
    facts.err = p.readAllStandardError();
    if (p.exitStatus() == QProcess::CrashExit) {
        facts.end = ToolRunFacts::End::Signalled;
        facts.code = p.exitCode(); // Qt gives the signal here
    } else {
        facts.end = ToolRunFacts::End::Exited;
        facts.code = p.exitCode();
    }
    // Helpers the tool left running in its group are a leftover too.
    if (::kill(-group, 0) == 0) {
        ::kill(-group, SIGKILL);
        facts.leftovers << QStringLiteral("processes still running in the tool's group");
    }
    // Anything left in tmp, hidden files included, is listed by name as a leftover.
    if (!QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        facts.leftovers << QStringLiteral("temporary files: ") + QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(QLatin1Char(' '));
    return facts;
}

// Every entry in dir, hidden and system entries included, except the expected names.
QStringList entriesBut(const QString &dir, const QStringList &expected)
{
    QStringList found = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &e : expected)
        found.removeAll(e);
    return found;
}

Outcome encoderRun(const Settings &settings, const QString &input, const QString &work, Random &random)
{
    static const char *profiles[] = {"scan100", "bitonal", "photo", "clean300", "fast", "fine-text", "invert", "map"};
    const QString name = QFileInfo(input).fileName();
    // Only the file name is passed, since the tool runs with work as its working directory.
    const QStringList args{QStringLiteral("--profile=") + QLatin1String(pick(profiles, random)), name, QStringLiteral("out.djvu")};
    ToolRunFacts facts = runTool(settings, QStringLiteral("documenttodjvu"), args, work);
    const QString out = QDir(work).filePath(QStringLiteral("out.djvu"));
    QFile file(out);
    // outputAny records whether any output file exists.
    facts.outputAny = file.exists();
    // outputWhole requires the file to open and start with the expected eight-byte header.
    facts.outputWhole = file.open(QIODevice::ReadOnly) && file.read(8) == "AT&TFORM";
    // Any other entry in the work directory besides the input, the output and tmp is a leftover.
    facts.leftovers += entriesBut(work, {name, QStringLiteral("out.djvu"), QStringLiteral("tmp")});
    Outcome outcome = judge(facts);
    // The log is the command line followed by the tool's stderr.
    outcome.log = QStringLiteral("documenttodjvu %1\n").arg(args.join(QLatin1Char(' '))).toUtf8() + facts.err;
    return outcome;
}

Outcome decoderRun(const Settings &settings, const QString &input, const QString &work, Random &random)
{
    static const char *formats[] = {"pgm", "ppm", "pbm", "tif", "pnm", "jpg", "bmp"};
    static const char *dpis[] = {"--dpi=25", "--dpi=72"};
    const QString format = QLatin1String(pick(formats, random));
    QStringList args{QStringLiteral("--output-format=") + format, QLatin1String(pick(dpis, random))};
    if (random.chance(20))
        args << QStringLiteral("--rotate=90");
    const QString name = QFileInfo(input).fileName();
    args << name << QStringLiteral("out");
    ToolRunFacts facts = runTool(settings, QStringLiteral("djvudecode"), args, work);
    const QString outDir = QDir(work).filePath(QStringLiteral("out"));
    const QStringList written = QDir(outDir).entryList(QDir::Files);
    // Whole means at least one file was written and every written file is non-empty.
    facts.outputWhole = !written.isEmpty();
    for (const QString &w : written)
        facts.outputWhole &= QFileInfo(QDir(outDir).filePath(w)).size() > 0;
    // A page reported as refused must have no file; pages that decoded may.
    static const QRegularExpression refusedPage(QStringLiteral("^Parameter: .* \\(page (\\d+)\\)$"), QRegularExpression::MultilineOption);
    // Output names follow stem_NNNN.format; for example, page 3 of book.djvu as pgm is
    // book_0003.pgm.
    const QString stem = QFileInfo(name).completeBaseName();
    for (auto m = refusedPage.globalMatch(QString::fromUtf8(facts.err)); m.hasNext();) {
        // Here outputAny is set only when a page the tool reported as refused still has its file.
        const int page = m.next().captured(1).toInt();
        facts.outputAny |= written.contains(stem + QStringLiteral("_%1.").arg(page, 4, 10, QLatin1Char('0')) + format);
    }
    // Entries in out that are not regular files are leftovers.
    for (const QString &hidden : entriesBut(outDir, written))
        facts.leftovers << QStringLiteral("out/") + hidden;
    // As in encoderRun, anything in work besides the input, out and tmp is a leftover.
    facts.leftovers += entriesBut(work, {name, QStringLiteral("out"), QStringLiteral("tmp")});
    Outcome outcome = judge(facts);
    outcome.log = QStringLiteral("djvudecode %1\n").arg(args.join(QLatin1Char(' '))).toUtf8() + facts.err;
    return outcome;
}

} // namespace

QList<Target> targets(const Settings &settings)
{
    const QStringList images{"tif", "jpg", "bmp", "gif", "pbm", "pgm", "ppm", "pnm"};
    // The tool targets capture settings by value, so each lambda keeps its own copy after this
    // function returns.
    QList<Target> list{
        {"tiff", {"tif"}, false, encoderPages},
        {"jpeg", {"jpg"}, false, encoderPages},
        {"bmp", {"bmp"}, false, encoderPages},
        {"gif", {"gif"}, false, encoderPages},
        {"pnm", {"pbm", "pgm", "ppm", "pnm"}, false, encoderPages},
        {"djvu", {"djvu"}, false, decoderPages},
        {"profile", {"ini"}, false, profileFile},
        {"documenttodjvu", images, true,
         [settings](const QString &in, const QString &work, Random &r) { return encoderRun(settings, in, work, r); }},
        {"djvudecode", {"djvu"}, true,
         [settings](const QString &in, const QString &work, Random &r) { return decoderRun(settings, in, work, r); }},
    };
    return list;
}

} // namespace fuzz
