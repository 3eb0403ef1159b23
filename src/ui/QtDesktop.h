#pragma once

#include "ui/Desktop.h"

class QWidget;

// The desktop as the program meets it: Qt's dialogs and the shell's "open".
class QtDesktop final : public Desktop
{
public:
    explicit QtDesktop(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    bool askYesNo(const QString &question) override;
    OpenFilesResult openFiles(const OpenFilesRequest &request) override;
    std::optional<QString> chooseFolder(const QString &startFolder,
                                        const FolderCheck &acceptable) override;
    void openWithShell(const QString &path, const OpenFailure &failed) override;

    // "Файлы tiff" with "*.tif; *.tiff" as Qt's "Файлы tiff (*.tif *.tiff)".
    static QString qtFilter(const FileFilter &filter);

private:
    QWidget *m_parent = nullptr;
};
