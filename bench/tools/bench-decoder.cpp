// bench-decoder [--rounds=N] [--before=PATH]
// Every page of two real DjVu books that Debian ships, to TIFF at 150 dpi: djvudecode
// on all cores and on one worker against one ddjvu run writing all pages into one
// multi-page TIFF, round by round in turn. Peak memory above idle: the same runs at
// 10 dpi hold the documents and decode every page but render almost no pixels.
// --before names an older djvudecode to time beside them (reported, no target).

#include "BenchTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// If either book is absent, main stops with exit 1 before any run.
const char *const kBooks[] = {"/usr/share/doc/libdjvulibre-dev/djvulibre-book-ru.djvu",
                              "/usr/share/doc/libdjvulibre-dev/djvu3spec.djvu"};
// The resolution of the timed runs, passed as ddjvu's -scale and as djvudecode's --dpi.
constexpr int kDpi = 150;

struct Run {
    double wall = 0;    // seconds
    double cpu = 0;     // user + system seconds
    // ru_maxrss is in kB on Linux, so it is divided by 1024.
    double peakMiB = 0; // largest resident set
};

// Started by hand rather than through QProcess: wait4 hands back the child's own
// CPU time and peak memory.
Run run(const QStringList &argv, const QByteArray &workers = {})
{
    // bytes owns the 8-bit arguments so that the pointers in args stay valid through execvp. args
    // ends with a null pointer, as execvp requires.
    std::vector<QByteArray> bytes;
    for (const QString &a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> args;
    for (QByteArray &b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    QElapsedTimer t;
    // The timer starts before fork, so wall time includes fork and exec.
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child only: a non-empty workers sets MORVEX_WORKERS before exec, leaving the
        // parent's environment as it was. Standard output goes to /dev/null while standard error
        // stays shared. A failed exec exits with 127, which the parent reports as a failure.
        if (!workers.isEmpty())
            setenv("MORVEX_WORKERS", workers.constData(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    // wait4 reaps this child and fills use with that child's resource usage, not this process's.
    wait4(pid, &status, 0, &use);
    Run r;
    r.wall = t.nsecsElapsed() / 1e9;
    r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.peakMiB = use.ru_maxrss / 1024.0;
    // Any abnormal end or non-zero exit stops the whole benchmark with 1, since the ratios would
    // then compare unequal work.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(argv.join(' ')));
        std::exit(1);
    }
    return r;
}

// DIZEVU_BUILD_DIR, when set, replaces MORVEX_TOOLS_DIR, and its bin folder is searched for
// djvudecode.
QString decoderPath()
{
    const QByteArray build = qgetenv("DIZEVU_BUILD_DIR");
    return QDir(build.isEmpty() ? QStringLiteral(MORVEX_TOOLS_DIR) : QString::fromLocal8Bit(build) + "/bin").filePath("djvudecode");
}

// The largest page written, in bytes of 24-bit colour: what one page costs in memory.
double largestPageMiB(const QString &dir)
{
    // Each file counts as width × height × 3 bytes; for example, 1275×1650 gives 6,311,250 bytes,
    // about 6.0 MiB. The largest file in the folder wins.
    qint64 most = 0;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files)) {
        const QSize s = QImageReader(f.filePath()).size();
        most = std::max(most, qint64(s.width()) * s.height() * 3);
    }
    return most / 1048576.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A --rounds value below 1 or not a number gives 1, since toInt yields 0 and the max lifts it.
    // Unknown arguments are passed over.
    int rounds = 3;
    QString before;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith("--rounds="))
            rounds = std::max(1, a.mid(9).toInt());
        else if (a.startsWith("--before="))
            before = a.mid(9);
    }
    for (const char *book : kBooks)
        if (!QFileInfo::exists(book)) {
            std::fprintf(stderr, "missing %s: scripts/install-deps installs libdjvulibre-dev\n", book);
            return 1;
        }
    const QString decoder = decoderPath();
    // The number of online cores, used only to scale the all-cores memory limit.
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    QTemporaryDir tmp;

    bench::Rounds ddjvuWall, allWall, oneWall, beforeWall, ddjvuCpu, allCpu, oneCpu;
    // above takes each round's peak minus idle, and limit takes the allowance that peak is checked
    // against.
    std::vector<bench::Rounds> above(2), limit(2); // per worker count: 1, all
    for (int r = 0; r < rounds; ++r) {
        double dw = 0, aw = 0, ow = 0, bw = 0, dc = 0, ac = 0, oc = 0;
        // Times are summed over both books, while peaks, idles and the page size keep the larger
        // of the two books.
        double peak[2] = {0, 0}, idle[2] = {0, 0}, page = 0;
        for (const char *book : kBooks) {
            const QString stem = QFileInfo(book).completeBaseName();
            // Output names carry the round number so that rounds never write over each other;
            // every output is removed once its book is done.
            const QString out = tmp.filePath(stem + QString::number(r));
            const Run d = run({"ddjvu", "-format=tiff", QStringLiteral("-scale=%1").arg(kDpi), book, out + ".tif"});
            const QStringList args{decoder, "--output-format=tif", QStringLiteral("--dpi=%1").arg(kDpi), book};
            const Run a = run(args + QStringList{out + "-all"});
            // "1" reaches the child as MORVEX_WORKERS. The all-cores run leaves that variable as
            // this process's environment has it.
            const Run o = run(args + QStringList{out + "-one"}, "1");
            dw += d.wall, aw += a.wall, ow += o.wall;
            dc += d.cpu, ac += a.cpu, oc += o.cpu;
            if (!before.isEmpty())
                bw += run(QStringList{before} + args.mid(1) + QStringList{out + "-before"}).wall;
            // At 10 dpi the same documents are held and decoded but almost no pixels are rendered.
            // The peak of these runs is the idle figure subtracted from the 150 dpi peak.
            const QStringList idleArgs{decoder, "--output-format=tif", "--dpi=10", book};
            const Run idleOne = run(idleArgs + QStringList{out + "-idle1"}, "1");
            const Run idleAll = run(idleArgs + QStringList{out + "-idle"});
            peak[0] = std::max(peak[0], o.peakMiB), idle[0] = std::max(idle[0], idleOne.peakMiB);
            peak[1] = std::max(peak[1], a.peakMiB), idle[1] = std::max(idle[1], idleAll.peakMiB);
            page = std::max(page, largestPageMiB(out + "-one"));
            QDir(out + "-all").removeRecursively();
            QDir(out + "-one").removeRecursively();
            QDir(out + "-before").removeRecursively();
            QDir(out + "-idle1").removeRecursively();
            QDir(out + "-idle").removeRecursively();
            QFile::remove(out + ".tif");
        }
        ddjvuWall.add(dw), allWall.add(aw), oneWall.add(ow), ddjvuCpu.add(dc), allCpu.add(ac), oneCpu.add(oc);
        if (!before.isEmpty())
            beforeWall.add(bw);
        for (int i = 0; i < 2; ++i) {
            above[size_t(i)].add(peak[i] - idle[i]);
            // The allowance is two pages per worker. For example, a 6.0 MiB page with 8 cores
            // gives 12.0 MiB for one worker and 96.0 MiB for all cores.
            limit[size_t(i)].add(2 * page * (i ? cores : 1));
        }
        std::printf("round %d: ddjvu %.2f s, all cores %.2f s, one worker %.2f s%s; peak %.1f/%.1f MiB over idle %.1f/%.1f MiB, page %.1f MiB\n",
                    r + 1, dw, aw, ow, before.isEmpty() ? "" : qPrintable(QStringLiteral(", before %1 s").arg(bw, 0, 'f', 2)),
                    peak[0], peak[1], idle[0], idle[1], page);
    }
    std::printf("seconds, both books: ddjvu %s; all %d cores %s; one worker %s\n", ddjvuWall.describe(2).c_str(), cores,
                allWall.describe(2).c_str(), oneWall.describe(2).c_str());
    std::printf("cpu seconds: ddjvu %s; all cores %s; one worker %s\n", ddjvuCpu.describe(2).c_str(),
                allCpu.describe(2).c_str(), oneCpu.describe(2).c_str());
    // Per-round ratios of wall time summed over both books; below 1 means faster than ddjvu.
    const bench::Rounds allRatio = bench::ratios(allWall, ddjvuWall), oneRatio = bench::ratios(oneWall, ddjvuWall);
    std::printf("wall ratio to ddjvu: all cores %s; one worker %s\n", allRatio.describe(3).c_str(), oneRatio.describe(3).c_str());
    std::printf("peak above idle, MiB: one worker %s (limit %s); all cores %s (limit %s)\n", above[0].describe(1).c_str(),
                limit[0].describe(1).c_str(), above[1].describe(1).c_str(), limit[1].describe(1).c_str());

    bench::Targets targets;
    // All cores must take at most 60% of ddjvu's time, and one worker at most 110%.
    targets.atMost("decoder_all_cores_vs_ddjvu", allRatio.median(), 0.6, 3);
    targets.atMost("decoder_one_worker_vs_ddjvu", oneRatio.median(), 1.1, 3);
    targets.atMost("decoder_one_worker_peak_above_idle_mib", above[0].median(), limit[0].median(), 1);
    targets.atMost("decoder_all_cores_peak_above_idle_mib", above[1].median(), limit[1].median(), 1);
    // The older decoder's ratio is only printed and never counts as missed.
    if (!before.isEmpty())
        targets.reported("decoder_before_vs_ddjvu", bench::ratios(beforeWall, ddjvuWall).median(), 3);
    return targets.exitCode();
}
