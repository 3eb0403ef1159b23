#pragma once

#include <QFileDialog>

// The folder chooser. Qt's own folder dialog refuses a typed folder that does
// not exist; this one hands it back, so the caller can offer to create it.
class FolderDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit FolderDialog(QWidget *parent = nullptr);

    // The chosen or typed folder after an accepted run.
    QString chosenFolder() const { return m_chosen; }

    void accept() override;

private:
    QString m_chosen;
};
