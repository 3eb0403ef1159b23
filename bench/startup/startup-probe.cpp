// Starts like the program does (or as a bare Qt window of the same size) and
// says "painted" on standard output once the window has been painted.
#include "ui/QtDesktop.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // Report after the paint has been handled.
            QTimer::singleShot(0, [] {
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
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication app(argc, argv);
    FirstPaint probe;
    QtDesktop desktop;
    std::unique_ptr<QWidget> window;
    if (bare) {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Djvu "));
        window->resize(592, 453);
    } else {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/dizevu.svg")));
        QApplication::setFont(TdiZevu::designedFont());
        window = std::make_unique<TdiZevu>(desktop);
    }
    window->installEventFilter(&probe);
    window->show();
    return app.exec();
}
