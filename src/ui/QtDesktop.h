#pragma once

#include "ui/Desktop.h"

class QFileDialog;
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
    // The open dialog as a request sets it up; openFiles shows it.
    static void setUpOpenDialog(QFileDialog &dialog, const OpenFilesRequest &request);
    // The number (from 1) of the filter selected in the dialog; `fallback` when none is.
    static int chosenFilterIndex(const QFileDialog &dialog, int fallback);

private:
    QWidget *m_parent = nullptr;
};
