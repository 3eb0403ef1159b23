// Cost of one tool run: sequential runs of /bin/true through the runner
// against the same runs made directly with posix_spawn and waitpid, the two
// kinds alternating run by run in the same process.
#include "BenchTarget.h"

#include "run/ToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

// Declared here so that posix_spawn passes this benchmark's own environment to the tool unchanged.
extern char **environ;

namespace {

const char *const Tool = "/bin/true";

// One baseline run: spawns the tool with no file actions or attributes and waits for it. It
// returns true only when waitpid reaps this very child and the raw status is 0, that is, a normal
// exit with code 0.
bool directRun()
{
    pid_t pid;
    char *argv[] = {const_cast<char *>(Tool), nullptr};
    if (posix_spawn(&pid, Tool, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && status == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = 200, rounds = 7;
    ToolRunner runner;
    ToolRunner::Handlers h;
    h.errorLines = [](const QStringList &) {};
    h.tick = [] {};
    // The runner's road takes the same tool, no arguments, working directory "/", and handlers
    // that drop error lines and ticks, so that only the runner's own cost is timed.
    const auto runnerRun = [&] {
        return runner.run(QString::fromLatin1(Tool), {}, QStringLiteral("/"), h).succeeded();
    };
    // Any failure here ends the benchmark with 1 before a figure is taken.
    for (int i = 0; i < 20; ++i) // warm up both roads
        if (!directRun() || !runnerRun())
            return 1;

    bench::Rounds direct, through;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        // d and q sum nanoseconds over one round's runs. Each is then turned into ms a run; for
        // example, 200 runs totalling 160,000,000 ns give 0.8 ms.
        qint64 d = 0, q = 0;
        for (int i = 0; i < runs; ++i) {
            // Each direct run and runner run follow back to back, so a load on the shared machine
            // hits both roads alike.
            t.start();
            const bool okDirect = directRun();
            d += t.nsecsElapsed();
            t.start();
            const bool okRunner = runnerRun();
            q += t.nsecsElapsed();
            if (!okDirect || !okRunner) {
                std::printf("run overhead: a run failed\n");
                return 1;
            }
        }
        direct.add(d / 1e6 / runs);
        through.add(q / 1e6 / runs);
    }
    std::printf("%d sequential runs of %s each way a round, alternating; machine shared\n", runs, Tool);
    std::printf("  runner:                ms a run %s\n", through.describe(3).c_str());
    std::printf("  posix_spawn + waitpid: ms a run %s\n", direct.describe(3).c_str());
    std::printf("  ratio by round:        %s\n", bench::ratios(through, direct).describe(3).c_str());
    bench::Targets targets;
    // This is the median of the per-round ratios, not a ratio of medians. For example, 0.84 ms
    // against 0.80 ms gives 1.050, which just meets the limit.
    targets.atMost("run-overhead", bench::ratios(through, direct).median(), 1.05, 3);
    return targets.exitCode();
}
