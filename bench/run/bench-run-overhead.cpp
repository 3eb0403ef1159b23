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

double directRuns(int n)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        pid_t pid;
        char *argv[] = {const_cast<char *>(Tool), nullptr};
        if (posix_spawn(&pid, Tool, nullptr, nullptr, argv, environ) != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return t.nsecsElapsed() / 1e6;
}

double runnerRuns(int n)
{
    QElapsedTimer t;
    t.start();
    ToolRunner runner;
    ToolRunner::Handlers h;
    h.errorLines = [](const QStringList &) {};
    h.tick = [] {};
    for (int i = 0; i < n; ++i)
        if (!runner.run(QString::fromLatin1(Tool), {}, QStringLiteral("/"), h).succeeded())
            return -1;
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int runs = 200, rounds = 5;
    directRuns(20); // warm up both roads
    runnerRuns(20);
    std::vector<double> direct, runner;
    for (int r = 0; r < rounds; ++r) {
        direct.push_back(directRuns(runs));
        runner.push_back(runnerRuns(runs));
    }
    if (std::count(direct.begin(), direct.end(), -1) || std::count(runner.begin(), runner.end(), -1)) {
        out << "run overhead: a run failed\n";
        return 1;
    }
    std::sort(direct.begin(), direct.end());
    std::sort(runner.begin(), runner.end());
    const double d = direct[rounds / 2], q = runner[rounds / 2];
    out << QStringLiteral("run overhead, %1 sequential runs of %2 (median of %3 rounds): runner %4 ms "
                          "(%5 ms a run), posix_spawn+waitpid %6 ms (%7 ms a run), ratio %8 (target <= 1.05)\n")
               .arg(runs).arg(QLatin1String(Tool)).arg(rounds)
               .arg(q, 0, 'f', 1).arg(q / runs, 0, 'f', 3)
               .arg(d, 0, 'f', 1).arg(d / runs, 0, 'f', 3)
               .arg(q / d, 0, 'f', 3);
    return 0;
}
