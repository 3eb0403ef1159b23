// Starts like the program does (or as a bare Qt window of the same size and
// title) and says "painted" on standard output once the window has been
// painted. With "phases" it first prints on standard error how long each
// step of the start took, and how much of it the main thread ran: where a
// slow start goes, and on a busy machine what was only waiting. The first
// phase's CPU time is what ran before main().
//   startup-probe [bare] [phases]
#include "app/AppIcon.h"
#include "app/FontWarmUp.h"
#include "app/Translation.h"
#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace {

QElapsedTimer clock_;
bool phases = false;

void phase(const char *name)
{
    static qint64 last = 0;
    if (!phases)
        return;
    static double lastCpu = 0;
    const qint64 now = clock_.nsecsElapsed();
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const double cpuMs = cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
    std::fprintf(stderr, "phase %-12s %7.2f ms, main thread's CPU %7.2f ms\n", name, (now - last) / 1e6,
                 cpuMs - lastCpu);
    last = now;
    lastCpu = cpuMs;
}

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // Report after the paint has been handled.
            QTimer::singleShot(0, [] {
                phase("first-paint");
                std::puts("painted");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    clock_.start();
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        bare = bare || std::strcmp(argv[i], "bare") == 0;
        phases = phases || std::strcmp(argv[i], "phases") == 0;
    }
    phase("main");
    // The bare window reads no fonts; the program's start warms them as main() does.
    std::optional<FontWarmUp> fonts;
    if (!bare)
        fonts.emplace();
    QApplication app(argc, argv);
    if (fonts)
        fonts->applicationStarted();
    phase("application");
    FirstPaint probe;
    QtDesktop desktop;
    std::unique_ptr<QWidget> window;
    if (bare) {
        // The same application font as the program's: a bare window has no
        // text to measure, so it loads none.
        QApplication::setFont(TdiZevu::designedFont());
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Djvu "));
        window->resize(592, 453);
    } else {
        // In main()'s order.
        installQtTranslation(app);
        phase("translation");
        QApplication::setWindowIcon(appIcon());
        QGuiApplication::setDesktopFileName(QStringLiteral("dizevu"));
        phase("icon");
        fonts->wait();
        phase("font-wait");
        if (phases) {
            // Apart, to tell the fonts from the controls.
            QFontDatabase::families();
            phase("font-list");
            QFontMetrics(TdiZevu::designedFont()).height();
            phase("font-open");
        }
        QApplication::setFont(TdiZevu::designedFont());
        window = std::make_unique<TdiZevu>(desktop);
    }
    phase("window");
    window->installEventFilter(&probe);
    window->show();
    phase("show");
    return app.exec();
}
