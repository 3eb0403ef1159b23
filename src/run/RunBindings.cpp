/*
 * Prepares the run side: program folder, a watch stopping the tool with the window, and both
 * buttons' click handlers.
 */
#include "ui/diZevu.h"

#include "run/RunWatch.h"
#include "ui/Controls.h"
#include "ui_diZevu.h"

#include <QCoreApplication>

void TdiZevu::bindRun()
{
    ProgramFolder = QCoreApplication::applicationDirPath();
    m_runWatch = new RunWatch(this);
    bind(ui->Button2->OnClick, "Button2Click", &TdiZevu::Button2Click);
    bind(ui->Button3->OnClick, "Button3Click", &TdiZevu::Button3Click);
}
