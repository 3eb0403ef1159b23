// Time from process start to the first painted window: the program's window
// against a bare Qt window, measured alternately in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

double startOnce(const QString &probe, const QStringList &args)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(probe, args);
    if (!p.waitForStarted(10000))
        return -1;
    QByteArray out;
    while (!out.contains("painted")) {
        if (!p.waitForReadyRead(10000))
            return -1;
        out += p.readAllStandardOutput();
    }
    const double ms = t.nsecsElapsed() / 1e6;
    p.waitForFinished(10000);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/startup-probe");
    const int rounds = 15;
    std::vector<double> program, bare;
    startOnce(probe, {}); // warm the file cache
    startOnce(probe, {QStringLiteral("bare")});
    for (int i = 0; i < rounds; ++i) {
        program.push_back(startOnce(probe, {}));
        bare.push_back(startOnce(probe, {QStringLiteral("bare")}));
    }
    if (std::count(program.begin(), program.end(), -1) || std::count(bare.begin(), bare.end(), -1)) {
        out << "startup: a probe did not paint\n";
        return 1;
    }
    const double p = median(program), b = median(bare);
    out << QStringLiteral("startup to first paint (median of %1, platform %2): window %3 ms, bare Qt window %4 ms, ratio %5 (target <= 1.3)\n")
               .arg(rounds)
               .arg(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")))
               .arg(p, 0, 'f', 1)
               .arg(b, 0, 'f', 1)
               .arg(p / b, 0, 'f', 2);
    return 0;
}
