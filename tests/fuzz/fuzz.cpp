// Seeded mutation of the small files under seeds/ through the tools' readers. Each
// case ends read or refused with a reason; anything else is a finding, printed with
// the command that makes the same case again and kept as a file.
//
//   fuzz_tools --target=tiff --cases=2000            a run
//   fuzz_tools --target=tiff --case=1234             one case again
//   fuzz_tools --list                                the targets and their seeds

#include "mutator.h"
#include "targets.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_SANITIZED 1
#endif
#endif
#ifdef FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// What a crash handler may print: written out before each case, since only
// async-signal-safe calls are allowed once the process is dying.
char g_caseNote[2048] = "";

void printCaseNote()
{
    const ssize_t n = ::write(STDERR_FILENO, g_caseNote, strlen(g_caseNote));
    (void)n;
}

extern "C" void onFatalSignal(int sig)
{
    printCaseNote();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

extern "C" void onTimeLimit(int)
{
    static const char said[] = "FINDING: the case above did not end within its time limit\n";
    printCaseNote();
    const ssize_t n = ::write(STDERR_FILENO, said, sizeof said - 1);
    (void)n;
    ::_exit(3);
}

void watchForCrashes()
{
    ::signal(SIGALRM, onTimeLimit);
    ::signal(SIGABRT, onFatalSignal);
#ifdef FUZZ_SANITIZED
    // The sanitizer's own handlers print the stack of a bad access; its report then
    // ends the process through this callback.
    __sanitizer_set_death_callback(printCaseNote);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::signal(sig, onFatalSignal);
#endif
}

struct Seed {
    QString name;
    QByteArray bytes;
};

QList<Seed> seedsFor(const QString &dir, const QStringList &suffixes)
{
    QList<Seed> seeds;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files, QDir::Name)) {
        if (!suffixes.contains(f.suffix().toLower()))
            continue;
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            seeds.append({f.fileName(), file.readAll()});
    }
    return seeds;
}

struct Tally {
    qint64 good = 0, refused = 0;
    QList<qint64> findings;
    QMap<QString, qint64> reasons; // the refusals' words, for the summary
};

} // namespace

int main(int argc, char **argv)
{
    // Qt's image plugins and the page painter's fonts want a GUI application; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    const QCommandLineOption targetOpt("target", "Targets, comma-separated (default: all).", "names");
    const QCommandLineOption casesOpt("cases", "Cases per in-process target.", "n", "300");
    const QCommandLineOption processCasesOpt("process-cases", "Cases per target that runs a tool.", "n", "20");
    const QCommandLineOption caseOpt("case", "Run this one case only.", "index");
    const QCommandLineOption seedOpt("seed", "The run's seed.", "n", "1");
    const QCommandLineOption seedsOpt("seeds", "The seed files' folder.", "dir", FUZZ_SEEDS_DIR);
    const QCommandLineOption keepOpt("keep", "Where findings' inputs are kept.", "dir", "fuzz-findings");
    const QCommandLineOption toolsOpt("tools", "The built tools' folder.", "dir", MORVEX_TOOLS_DIR);
    const QCommandLineOption limitOpt("time-limit", "Seconds a case may take before it counts as hung.", "s", "120");
    const QCommandLineOption listOpt("list", "List the targets and their seeds.");
    const QCommandLineOption verboseOpt("verbose", "Print every case.");
    cli.addOptions({targetOpt, casesOpt, processCasesOpt, caseOpt, seedOpt, seedsOpt, keepOpt, toolsOpt, limitOpt, listOpt, verboseOpt});
    cli.process(app);
    // Qt's image readers warn on every damaged file; the case's outcome says what counts.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));

    // As the encoder allows, or the readers refuse pages it would read.
    QImageReader::setAllocationLimit(4096);
    fuzz::Settings settings;
    settings.toolsDir = cli.value(toolsOpt);
    settings.timeLimitSeconds = cli.value(limitOpt).toInt();
    const QList<fuzz::Target> all = fuzz::targets(settings);
    QStringList wanted = cli.isSet(targetOpt) ? cli.value(targetOpt).split(',') : QStringList();
    for (const QString &w : wanted)
        if (std::none_of(all.begin(), all.end(), [&](const fuzz::Target &t) { return t.name == w; })) {
            std::fprintf(stderr, "fuzz_tools: no target named %s\n", qPrintable(w));
            return 2;
        }
    const uint64_t runSeed = cli.value(seedOpt).toULongLong();
    const QString keepDir = QDir(cli.value(keepOpt)).absolutePath();
    QDir().mkpath(keepDir);
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "fuzz_tools: no temporary folder: %s\n", qPrintable(scratch.errorString()));
        return 2;
    }
    watchForCrashes();

    int failedTargets = 0;
    for (const fuzz::Target &target : all) {
        if (!wanted.isEmpty() && !wanted.contains(target.name))
            continue;
        const QList<Seed> seeds = seedsFor(cli.value(seedsOpt), target.suffixes);
        if (cli.isSet(listOpt)) {
            QStringList names;
            for (const Seed &s : seeds)
                names << s.name;
            std::printf("%s%s: %s\n", qPrintable(target.name), target.process ? " (runs the tool)" : "", qPrintable(names.join(' ')));
            continue;
        }
        if (seeds.isEmpty()) {
            // A target without seeds tests nothing: that is a failure, not a pass.
            std::fprintf(stderr, "FAIL %s: no seed files (%s) in %s\n", qPrintable(target.name),
                         qPrintable(target.suffixes.join(' ')), qPrintable(cli.value(seedsOpt)));
            ++failedTargets;
            continue;
        }
        QList<QByteArray> seedBytes;
        for (const Seed &s : seeds)
            seedBytes << s.bytes;
        const qint64 count = cli.value(target.process ? processCasesOpt : casesOpt).toLongLong();
        qint64 first = 0, last = count;
        if (cli.isSet(caseOpt)) {
            first = cli.value(caseOpt).toLongLong();
            last = first + 1;
        }
        Tally tally;
        for (qint64 index = first; index < last; ++index) {
            const uint64_t seed = fuzz::caseSeed(runSeed, target.name, index);
            fuzz::Random random(seed);
            // The first cases are the seeds as they are: each must read, or the
            // seeds (or the readers) are broken and the mutations mean little.
            const bool plain = index < seeds.size();
            const Seed &from = plain ? seeds[index] : seeds[qsizetype(random.below(uint64_t(seeds.size())))];
            QStringList applied;
            const QByteArray input = plain ? from.bytes : fuzz::mutate(from.bytes, seedBytes, random, &applied);
            const QString suffix = QFileInfo(from.name).suffix();
            const QString work = scratch.filePath(target.name);
            QDir(work).removeRecursively();
            QDir().mkpath(work);
            // A name of its own: DjVuLibre keeps what it read of a file by its name for the
            // whole process, and would read the previous case again.
            const QString path = QDir(work).filePath(QStringLiteral("case%1.").arg(index) + suffix);
            const QString kept = QDir(keepDir).filePath(QStringLiteral("%1-%2.%3").arg(target.name).arg(index).arg(suffix));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size() || !file.flush()) {
                std::fprintf(stderr, "fuzz_tools: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
                return 2;
            }
            file.close();
            const QString replay = QStringLiteral("%1 --target=%2 --seed=%3 --case=%4")
                                       .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), target.name)
                                       .arg(runSeed).arg(index);
            const QByteArray note = QStringLiteral("\nFINDING %1 case %2 (%3%4): the process died in it\n  input: %5\n  again: %6\n")
                                        .arg(target.name).arg(index).arg(from.name, plain ? QString() : QStringLiteral(", ") + applied.join("; "),
                                             path, replay).toLocal8Bit();
            qstrncpy(g_caseNote, note.constData(), sizeof g_caseNote);
            if (!target.process)
                ::alarm(unsigned(settings.timeLimitSeconds));
            fuzz::Outcome outcome = target.run(path, work, random);
            ::alarm(0);
            if (plain && outcome.verdict != fuzz::Verdict::Good)
                outcome = {fuzz::Verdict::Finding, QStringLiteral("an unchanged seed does not read: ") + outcome.what};
            if (cli.isSet(verboseOpt))
                std::printf("%s #%lld %s: %s %s\n", qPrintable(target.name), qlonglong(index), qPrintable(from.name),
                            outcome.verdict == fuzz::Verdict::Good ? "read" : outcome.verdict == fuzz::Verdict::Refused ? "refused" : "FINDING",
                            qPrintable(outcome.what));
            switch (outcome.verdict) {
            case fuzz::Verdict::Good:
                ++tally.good;
                break;
            case fuzz::Verdict::Refused:
                ++tally.refused;
                ++tally.reasons[outcome.what.left(100)];
                break;
            case fuzz::Verdict::Finding:
                tally.findings << index;
                QFile::remove(kept);
                QFile::copy(path, kept);
                std::fprintf(stderr, "FINDING %s case %lld (%s%s): %s\n  input: %s\n  again: %s\n", qPrintable(target.name),
                             qlonglong(index), qPrintable(from.name), qPrintable(plain ? QString() : ", " + applied.join("; ")),
                             qPrintable(outcome.what), qPrintable(kept), qPrintable(replay));
                break;
            }
        }
        std::printf("%s: %lld cases (seed %llu): %lld read, %lld refused, %lld findings\n", qPrintable(target.name),
                    qlonglong(last - first), qulonglong(runSeed), qlonglong(tally.good), qlonglong(tally.refused),
                    qlonglong(tally.findings.size()));
        // The refusals' commonest words: a reason that is missing or wrong shows here.
        QList<std::pair<qint64, QString>> common;
        for (auto it = tally.reasons.cbegin(); it != tally.reasons.cend(); ++it)
            common.append({it.value(), it.key()});
        std::sort(common.begin(), common.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (qsizetype i = 0; i < std::min<qsizetype>(common.size(), 5); ++i)
            std::printf("  %6lld refused: %s\n", qlonglong(common[i].first), qPrintable(common[i].second));
        std::fflush(stdout);
        if (!tally.findings.isEmpty())
            ++failedTargets;
    }
    return failedTargets ? 1 : 0;
}
