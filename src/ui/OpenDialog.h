#pragma once

#include "ui/Desktop.h"

#include <QList>
#include <QString>
#include <QStringList>

// The window's open-file dialog component: its settings and what the last
// confirmed run chose. The dialog itself is shown through the Desktop.
class TOpenDialog
{
public:
    TOpenDialog();

    QList<FileFilter> Filter;  // the eight input types
    int FilterIndex = 1;       // 1-based
    QString FileName;          // full path of the first chosen file
    QStringList Files;         // full paths, in the dialog's order; emptied by a cancel

    // Runs the dialog; true when the user confirmed.
    bool Execute(Desktop &desktop);
};
