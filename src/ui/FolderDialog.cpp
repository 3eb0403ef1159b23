#include "ui/FolderDialog.h"

#include <QDir>
#include <QFileInfo>

FolderDialog::FolderDialog(QWidget *parent) : QFileDialog(parent)
{
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog: the platform's may not hand back a folder to be made.
    setOption(QFileDialog::DontUseNativeDialog, true);
}

void FolderDialog::accept()
{
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !QFileInfo::exists(chosen.constFirst())) {
        m_chosen = QDir::toNativeSeparators(chosen.constFirst());
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !chosen.isEmpty())
        m_chosen = QDir::toNativeSeparators(chosen.constFirst());
}
