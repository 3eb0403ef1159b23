#pragma once

#include <QString>
#include <QWidget>

#include <cstdlib>

// A control of the window by its name; a test that names a missing one stops.
template<class Control = QWidget>
Control *control(const QWidget &window, const QString &name)
{
    auto *c = window.findChild<Control *>(name);
    if (!c)
        qFatal("no control %s", qPrintable(name));
    return c;
}
