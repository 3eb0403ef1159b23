// A chatty encoder through the window's runner: 200 MB on standard output
// and 100,000 lines on standard error (1,000 of them for the log), in
// encode mode with page progress, against a bare poll/read loop that empties
// the same pipes the runner's way and against the tool writing to /dev/null;
// the program's own CPU time, its peak memory above its idle size, and the
// worst lateness of a 5 ms timer during the run. The three kinds alternate
// round by round.
#include "BenchSuite.h"
#include "BenchTarget.h"

#include "fakes/FakeDesktop.h"
#include "run/ToolContract.h"
#include "run/ToolRunner.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // For a profile: bench-run-throughput ROUNDS
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QStringList args{QStringLiteral("200000000"), QStringLiteral("100000"), QStringLiteral("1000")};

    BenchSuite suite;
    FakeDesktop desk;
    TdiZevu w(desk);
    prepareWindow(w, suite);
    const CommandLine cmd = toolCommand(args);

    bench::Rounds direct, piped, pipedCpu, runner, cpu, lateness, growthMb;
    bool memoryKnown = true;
    int logged = 0;
    runToNull({QStringLiteral("1000000"), QStringLiteral("100"), QStringLiteral("1")}); // warm up
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        if (runToNull(args) != 0) {
            std::printf("throughput: the tool failed\n");
            return 1;
        }
        direct.add(t.nsecsElapsed() / 1e6);

        double before = cpuSeconds();
        t.restart();
        if (runToPipes(args, ToolRunner::PipeBytes, ToolRunner::ReadBytes, ToolRunner::DrainMs) != 0) {
            std::printf("throughput: the tool failed on pipes\n");
            return 1;
        }
        piped.add(t.nsecsElapsed() / 1e6);
        pipedCpu.add(cpuSeconds() - before);

        memo(w)->Clear();
        QCoreApplication::processEvents();
        const long idle = residentKb();
        const bool peakReset = resetPeak();
        QElapsedTimer since;
        double worst = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst = std::max(worst, since.nsecsElapsed() / 1e6 - 5.0);
            since.restart();
        });
        before = cpuSeconds();
        t.restart();
        since.start();
        probe.start();
        w.RunAny(QStringLiteral("documenttodjvu "), cmd, WorkMode::Encode);
        probe.stop();
        runner.add(t.nsecsElapsed() / 1e6);
        cpu.add(cpuSeconds() - before);
        lateness.add(worst);
        const long peak = peakKb();
        if (peakReset && idle >= 0 && peak >= 0)
            growthMb.add((peak - idle) / 1024.0);
        else
            memoryKnown = false;
        logged = memo(w)->Lines().filter(Tool::ErrorMarker).size();
        if (logged != 1000 || w.job.PagesDone < 2) {
            std::printf("throughput: the run lost lines (%d of 1000 error lines logged, %d pages done)\n", logged,
                        w.job.PagesDone);
            return 1;
        }
    }

    std::printf("200 MB stdout + 100,000 stderr lines, encode mode with page progress; machine shared, "
                "rounds alternate\n");
    std::printf("  through RunAny:        %s ms\n", runner.describe(0).c_str());
    std::printf("  bare poll/read loop:   %s ms (pipes of %d kB, reads of %d kB, emptied every %d ms while the tool "
                "writes)\n",
                piped.describe(0).c_str(), ToolRunner::PipeBytes / 1024, ToolRunner::ReadBytes / 1024,
                ToolRunner::DrainMs);
    std::printf("  tool to /dev/null:     %s ms\n", direct.describe(0).c_str());
    std::printf("  own CPU, RunAny:       %s s; bare loop %s s\n", cpu.describe(3).c_str(),
                pipedCpu.describe(3).c_str());
    std::printf("  RunAny/bare by round:  %s\n", bench::ratios(runner, piped).describe(3).c_str());
    std::printf("  RunAny/null by round:  %s\n", bench::ratios(runner, direct).describe(3).c_str());
    std::printf("  bare/null by round:    %s\n", bench::ratios(piped, direct).describe(3).c_str());
    std::printf("  peak above idle:       %s MB\n", memoryKnown ? growthMb.describe(1).c_str() : "unknown");
    std::printf("  worst 5 ms timer lateness: %s ms (worst of all rounds %.1f ms)\n", lateness.describe(1).c_str(),
                lateness.high());

    bench::Targets targets;
    targets.atMost("throughput-vs-bare", bench::ratios(runner, piped).median(), 1.05);
    targets.reported("throughput-vs-devnull", bench::ratios(runner, direct).median());
    targets.atMost("runner-cpu-s", cpu.median(), 0.25);
    // The worst round: memory is not noisy, and a peak once is a peak.
    targets.atMost("peak-mb", memoryKnown ? growthMb.high() : NAN, 20, 1);
    targets.atMost("timer-lateness-ms", lateness.median(), 15, 1);
    return targets.exitCode();
}
