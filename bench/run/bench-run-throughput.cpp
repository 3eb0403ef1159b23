// A chatty encoder through the window's runner: 200 MB on standard output
// and 100,000 lines on standard error (1,000 of them for the log), in
// encode mode with page progress, against the same tool writing to
// /dev/null; the program's peak memory above its idle size, and the worst
// lateness of a 5 ms timer during the run. Rounds alternate; medians.
#include "BenchSuite.h"

#include "fakes/FakeDesktop.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace {
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args{QStringLiteral("200000000"), QStringLiteral("100000"), QStringLiteral("1000")};
    const int rounds = 3;

    BenchSuite suite;
    FakeDesktop desk;
    TdiZevu w(desk);
    prepareWindow(w, suite);
    const CommandLine cmd = toolCommand(args);

    std::vector<double> direct, piped, runner, lateness, cpu;
    long worstGrowthKb = 0;
    int logged = 0;
    runToNull({QStringLiteral("1000000"), QStringLiteral("100"), QStringLiteral("1")}); // warm up
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        if (runToNull(args) != 0) {
            out << "throughput: the tool failed\n";
            return 1;
        }
        direct.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (runToPipes(args) != 0) {
            out << "throughput: the tool failed on pipes\n";
            return 1;
        }
        piped.push_back(t.nsecsElapsed() / 1e6);

        memo(w)->Clear();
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
        const double cpuBefore = cpuSeconds();
        t.restart();
        since.start();
        probe.start();
        w.RunAny(QStringLiteral("documenttodjvu "), cmd, WorkMode::Encode);
        probe.stop();
        cpu.push_back((cpuSeconds() - cpuBefore) * 1000);
        runner.push_back(t.nsecsElapsed() / 1e6);
        lateness.push_back(worst);
        if (peakReset)
            worstGrowthKb = std::max(worstGrowthKb, peakKb() - idle);
        logged = memo(w)->Lines().filter(QStringLiteral("** Message name:  Error")).size();
    }
    const double d = median(direct), q = median(runner);
    out << QStringLiteral("throughput, 200 MB stdout + 100,000 stderr lines (median of %1): through RunAny "
                          "(encode mode) %2 ms, tool to /dev/null %3 ms, ratio %4 (target <= 1.3); "
                          "%5 error lines logged; the program's own CPU time during the run %6 ms\n")
               .arg(rounds).arg(q, 0, 'f', 0).arg(d, 0, 'f', 0).arg(q / d, 0, 'f', 2).arg(logged)
               .arg(median(cpu), 0, 'f', 0);
    const double p = median(piped);
    out << QStringLiteral("  for scale: the same tool on two pipes read and dropped by a bare poll/read loop "
                          "%1 ms, ratio %2 to /dev/null; RunAny against that bare reader %3\n")
               .arg(p, 0, 'f', 0).arg(p / d, 0, 'f', 2).arg(q / p, 0, 'f', 2);
    out << QStringLiteral("memory: peak %1 MB above idle (target < 100 MB)\n")
               .arg(worstGrowthKb / 1024.0, 0, 'f', 1);
    out << QStringLiteral("responsiveness: worst lateness of a 5 ms timer during the run %1 ms "
                          "(median of the rounds' worst; worst of all %2 ms; target <= 30 ms)\n")
               .arg(median(lateness), 0, 'f', 1)
               .arg(*std::max_element(lateness.begin(), lateness.end()), 0, 'f', 1);
    return 0;
}
