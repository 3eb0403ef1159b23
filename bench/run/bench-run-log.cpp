// The log under a flood of error lines: 100,000 matching lines from one tool
// run through the window's runner into the log, against appending the same
// kind of lines one call per line (measured on fewer lines, scaled).
#include "BenchSuite.h"

#include "fakes/FakeDesktop.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const int lines = 100000, baselineLines = 20000;

    // Baseline: one append per line into a log of the same kind and size.
    double perLine;
    {
        FakeDesktop desk;
        TdiZevu w(desk);
        w.show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < baselineLines; ++i)
            memo(w)->appendPlainText(QStringLiteral("** Message name:  Error %1: page could not be read").arg(i));
        QCoreApplication::processEvents();
        perLine = t.nsecsElapsed() / 1e6 / baselineLines;
    }

    BenchSuite suite;
    FakeDesktop desk;
    TdiZevu w(desk);
    prepareWindow(w, suite);
    const CommandLine cmd = toolCommand({QStringLiteral("0"), QString::number(lines), QString::number(lines)});
    const int before = memo(w)->Lines().size();
    QElapsedTimer t;
    t.start();
    w.RunAny(QStringLiteral("djvudecode"), cmd, WorkMode::Decode);
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;

    // All of them, in order.
    const QStringList log = memo(w)->Lines().mid(before);
    int wrong = log.size() == lines ? 0 : 1;
    for (int i = 0; i < log.size() && !wrong; ++i)
        if (log[i] != QStringLiteral("** Message name:  Error %1: page could not be read").arg(i))
            wrong = i + 1;
    if (wrong) {
        out << "log: the log lost or reordered lines (" << log.size() << " of " << lines << ")\n";
        return 1;
    }
    const double baseline = perLine * lines;
    out << QStringLiteral("log of %1 error lines in one run: %2 ms (target <= 1500 ms); one append per "
                          "line: %3 ms (%4 lines measured, scaled); ratio %5\n")
               .arg(lines).arg(ms, 0, 'f', 0).arg(baseline, 0, 'f', 0).arg(baselineLines)
               .arg(ms / baseline, 0, 'f', 3);
    return 0;
}
