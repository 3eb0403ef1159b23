#pragma once

#include "fakes/FakeDesktop.h"
#include "fakes/WindowControls.h"
#include "ui/Controls.h"
#include "ui/diZevu.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <memory>

// The program's window on a scripted desktop, made afresh for each test with
// the application font the program's start sets, its handlers traced into
// `ran`. A suite derives from it after QObject and calls openWindow() from
// init(); the next openWindow() or the fixture's end drops the window.
class WindowFixture
{
public:
    WindowFixture() = default;
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;
    ~WindowFixture() { closeWindow(); }

    // Shown and active unless `show` is false.
    void openWindow(bool show = true)
    {
        closeWindow();
        m_desk = std::make_unique<FakeDesktop>();
        desk = m_desk.get();
        QApplication::setFont(TdiZevu::designedFont());
        w = new TdiZevu(*desk);
        ran.clear();
        w->boundary.setTrace([this](const char *name) { ran << QString::fromLatin1(name); });
        if (show) {
            w->show();
            QApplication::setActiveWindow(w);
            QVERIFY(QTest::qWaitForWindowActive(w));
        }
    }
    void closeWindow()
    {
        delete w.data();
        m_desk.reset();
        desk = nullptr;
    }

    template<class T = QWidget>
    T *ctl(const char *name) const { return control<T>(*w, QLatin1String(name)); }
    QStringList log() const { return memo(*w)->Lines(); }
    void click(const char *name) const { QTest::mouseClick(ctl(name), Qt::LeftButton); }
    // "Пуск" and "Обзор" are enabled again once a click has ended.
    bool idle() const { return ctl("Button2")->isEnabled() && ctl("Button1")->isEnabled(); }

    FakeDesktop *desk = nullptr;
    QPointer<TdiZevu> w; // a test may destroy the window itself
    QStringList ran;

private:
    std::unique_ptr<FakeDesktop> m_desk;
};
