// Time from process start to the first painted window: the program's window
// against a bare Qt window of the same size and title, measured alternately
// in the same run, under X (a private Xvfb) and offscreen.
#include "BenchTarget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <cstdio>

namespace {

// Milliseconds from starting the probe to the first "painted" on its standard output, or NaN when
// it does not start or stays silent for 10 s between reads. The timer starts before start() so
// that process creation counts.
double startOnce(const QString &probe, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(probe, args);
    if (!p.waitForStarted(10000))
        return NAN;
    // Output accumulates across reads because the word may arrive split over two of them.
    QByteArray out;
    while (!out.contains("painted")) {
        if (!p.waitForReadyRead(10000))
            return NAN;
        out += p.readAllStandardOutput();
    }
    const double ms = t.nsecsElapsed() / 1e6;
    // Waits for the probe to quit so that the next start does not overlap it; this wait is not in
    // the figure.
    p.waitForFinished(10000);
    return ms;
}

// A private X server, so that the figure does not depend on the desktop the
// benchmark happens to run on.
class PrivateX
{
public:
    // "-displayfd 1" makes Xvfb write the display number it chose on its standard output, read
    // here up to the first newline. If Xvfb does not start or the number does not parse, m_display
    // stays empty, which main takes to mean no server.
    PrivateX()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return;
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(10000))
            out += m_server.readAllStandardOutput();
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(n);
    }
    // Runs when the xcb block in main ends, so the server is gone before the offscreen rounds
    // start.
    ~PrivateX()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Both windows on one platform, alternating; false when a probe did not paint.
bool measure(const QString &probe, const QProcessEnvironment &env, int rounds, bench::Rounds &program,
             bench::Rounds &bare)
{
    // Both results are dropped, so a NaN from these two starts is ignored.
    startOnce(probe, {}, env); // warm the file cache
    startOnce(probe, {QStringLiteral("bare")}, env);
    // Program and bare alternate within each round so that drifting load spreads over both. One
    // failed start abandons the whole platform with false.
    for (int i = 0; i < rounds; ++i) {
        const double p = startOnce(probe, {}, env);
        const double b = startOnce(probe, {QStringLiteral("bare")}, env);
        if (std::isnan(p) || std::isnan(b))
            return false;
        program.add(p);
        bare.add(b);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/startup-probe");
    const int rounds = 15;
    bench::Targets targets;
    std::printf("start to first paint, rounds alternating; machine shared\n");

    // Stays NaN when no server or no paint could be had; Targets then prints it as unknown and
    // counts it as missed.
    double xcb = NAN;
    {
        PrivateX x;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // This points the probes at the private server instead of any display in the inherited
        // environment.
        env.insert(QStringLiteral("DISPLAY"), x.display());
        bench::Rounds program, bare;
        if (x.display().isEmpty())
            std::printf("  xcb: no private X server (Xvfb) could be started\n");
        else if (!measure(probe, env, rounds, program, bare))
            std::printf("  xcb: a probe did not paint\n");
        else {
            // The median of the per-round program/bare ratios; for example, 115 ms against 100 ms
            // gives 1.15, exactly the xcb limit below.
            xcb = bench::ratios(program, bare).median();
            std::printf("  xcb:       window %s ms, bare Qt window %s ms, ratio by round %s\n",
                        program.describe(1).c_str(), bare.describe(1).c_str(),
                        bench::ratios(program, bare).describe(3).c_str());
        }
    }

    double offscreen = NAN;
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        bench::Rounds program, bare;
        if (!measure(probe, env, rounds, program, bare))
            std::printf("  offscreen: a probe did not paint\n");
        else {
            offscreen = bench::ratios(program, bare).median();
            std::printf("  offscreen: window %s ms, bare Qt window %s ms, ratio by round %s\n",
                        program.describe(1).c_str(), bare.describe(1).c_str(),
                        bench::ratios(program, bare).describe(3).c_str());
        }
    }

    targets.atMost("startup-xcb", xcb, 1.15);
    // Offscreen is allowed the wider ratio, 1.3.
    targets.atMost("startup-offscreen", offscreen, 1.3);
    return targets.exitCode();
}
