#pragma once

#include "ui/Controls.h"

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

// The controls the run's tests and benchmarks watch.
inline CtlMemo *memo(QWidget &w) { return control<CtlMemo>(w, "Memo1"); }
inline CtlGauge *gauge(QWidget &w) { return control<CtlGauge>(w, "Gauge1"); }
inline CtlLabel *label14(QWidget &w) { return control<CtlLabel>(w, "Label14"); }
inline CtlLabel *label16(QWidget &w) { return control<CtlLabel>(w, "Label16"); }
