#include "ui/FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

FolderDialog::FolderDialog(QWidget *parent) : QFileDialog(parent)
{
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog: the platform's may not hand back a folder to be made.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt turns the button off for every name that is no folder yet, from
    // several places; it is turned back on wherever that happens.
    if (QPushButton *button = acceptButton())
        button->installEventFilter(this);
}

QPushButton *FolderDialog::acceptButton() const
{
    const auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

bool FolderDialog::typedFolderToMake() const
{
    const auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QStringList chosen = selectedFiles();
    return name && !name->text().trimmed().isEmpty() && !chosen.isEmpty()
           && !QFileInfo::exists(chosen.constFirst());
}

bool FolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && watched == acceptButton()) {
        auto *button = static_cast<QPushButton *>(watched);
        if (!button->isEnabled() && typedFolderToMake())
            button->setEnabled(true);
    }
    return QFileDialog::eventFilter(watched, event);
}

void FolderDialog::accept()
{
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen.constFirst());
    const QString folder = QDir::toNativeSeparators(chosen.constFirst());
    if (info.exists() && !info.isDir()) {
        QFileDialog::accept(); // a file: Qt's own answer
        return;
    }
    if (m_check && !m_check(folder))
        return;
    if (!info.exists()) {
        m_chosen = folder;
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted)
        m_chosen = folder;
}
