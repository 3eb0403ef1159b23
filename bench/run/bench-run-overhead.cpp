// Cost of one tool run: sequential runs of /bin/true through the runner
// against the same runs made directly with posix_spawn and waitpid, rounds
// of both kinds alternating in the same process.
#include "run/ToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

extern char **environ;

namespace {

const char *const Tool = "/bin/true";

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
    QTextStream out(stdout);
    const int runs = 200, rounds = 5;
    ToolRunner runner;
    ToolRunner::Handlers h;
    h.errorLines = [](const QStringList &) {};
    h.tick = [] {};
    const auto runnerRun = [&] {
        return runner.run(QString::fromLatin1(Tool), {}, QStringLiteral("/"), h).succeeded();
    };
    for (int i = 0; i < 20; ++i) // warm up both roads
        if (!directRun() || !runnerRun())
            return 1;

    // The two kinds alternate run by run, so both see the same machine.
    std::vector<double> direct, through;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        qint64 d = 0, q = 0;
        for (int i = 0; i < runs; ++i) {
            t.start();
            const bool okDirect = directRun();
            d += t.nsecsElapsed();
            t.start();
            const bool okRunner = runnerRun();
            q += t.nsecsElapsed();
            if (!okDirect || !okRunner) {
                out << "run overhead: a run failed\n";
                return 1;
            }
        }
        direct.push_back(d / 1e6);
        through.push_back(q / 1e6);
    }
    std::sort(direct.begin(), direct.end());
    std::sort(through.begin(), through.end());
    const double d = direct[rounds / 2], q = through[rounds / 2];
    out << QStringLiteral("run overhead, %1 sequential runs of %2 each way, alternating (median of %3 rounds): "
                          "runner %4 ms (%5 ms a run), posix_spawn+waitpid %6 ms (%7 ms a run), ratio %8 "
                          "(target <= 1.05)\n")
               .arg(runs).arg(QLatin1String(Tool)).arg(rounds)
               .arg(q, 0, 'f', 1).arg(q / runs, 0, 'f', 3)
               .arg(d, 0, 'f', 1).arg(d / runs, 0, 'f', 3)
               .arg(q / d, 0, 'f', 3);
    return 0;
}
