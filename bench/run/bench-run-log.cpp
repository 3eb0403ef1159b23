// The log under a flood of error lines: 100,000 matching lines from one tool
// run through the window's runner into the log, against the program's own
// log taking the same kind of lines one append a line (measured on fewer
// lines, scaled). The two alternate round by round.
#include "BenchSuite.h"
#include "BenchTarget.h"

#include "fakes/FakeDesktop.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {
QString errorLine(int i)
{
    return QStringLiteral("** Message name:  Error %1: page could not be read").arg(i);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int lines = 100000, baselineLines = 20000, rounds = 5;

    BenchSuite suite;
    const CommandLine cmd = toolCommand({QStringLiteral("0"), QString::number(lines), QString::number(lines)});
    bench::Rounds run, oneByOne;
    for (int r = 0; r < rounds; ++r) {
        {
            FakeDesktop desk;
            TdiZevu w(desk);
            prepareWindow(w, suite);
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < baselineLines; ++i)
                memo(w)->Append(errorLine(i));
            QCoreApplication::processEvents();
            oneByOne.add(t.nsecsElapsed() / 1e6 * lines / baselineLines);
        }

        FakeDesktop desk;
        TdiZevu w(desk);
        prepareWindow(w, suite);
        const int before = memo(w)->Lines().size();
        QElapsedTimer t;
        t.start();
        w.RunAny(QStringLiteral("djvudecode"), cmd, 2);
        QCoreApplication::processEvents();
        run.add(t.nsecsElapsed() / 1e6);

        // All of them, in order.
        const QStringList log = memo(w)->Lines().mid(before);
        int wrong = log.size() == lines ? 0 : 1;
        for (int i = 0; i < log.size() && !wrong; ++i)
            if (log[i] != errorLine(i))
                wrong = i + 1;
        if (wrong) {
            std::printf("log: the log lost or reordered lines (%lld of %d)\n", (long long)log.size(), lines);
            return 1;
        }
    }
    std::printf("log of %d error lines in one run, rounds alternating; machine shared\n", lines);
    std::printf("  through RunAny:            %s ms\n", run.describe(0).c_str());
    std::printf("  one Append a line:         %s ms (%d lines measured, scaled)\n", oneByOne.describe(0).c_str(),
                baselineLines);
    std::printf("  ratio by round:            %s\n", bench::ratios(run, oneByOne).describe(3).c_str());
    bench::Targets targets;
    targets.atMost("log-100k-ms", run.median(), 1500, 0);
    return targets.exitCode();
}
