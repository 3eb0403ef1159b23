#pragma once

#include <QFileDialog>

#include <functional>

class QPushButton;

// The folder chooser. Qt's own folder dialog refuses a typed folder that does
// not exist; this one hands it back, so the caller can offer to create it.
class FolderDialog : public QFileDialog
{
    Q_OBJECT

public:
    explicit FolderDialog(QWidget *parent = nullptr);

    // Asked about each folder the user confirms, while the chooser is still
    // open; a refusal leaves the user in the chooser with what they typed.
    void setAcceptCheck(std::function<bool(const QString &folder)> check) { m_check = std::move(check); }

    // The chosen or typed folder after an accepted run.
    QString chosenFolder() const { return m_chosen; }

    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *acceptButton() const;
    bool typedFolderToMake() const;

    std::function<bool(const QString &)> m_check;
    QString m_chosen;
};
