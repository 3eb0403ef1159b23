#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One entry of the open dialog's filter list: what it shows and its patterns,
// separated by "; " as the window lists them.
struct FileFilter
{
    QString display;
    QString patterns;
};

struct OpenFilesRequest
{
    QList<FileFilter> filters;
    int filterIndex = 1;      // 1-based
    QString initialFileName;  // offered as the dialog's file name
};

struct OpenFilesResult
{
    bool confirmed = false;
    QStringList files;        // full paths, in the dialog's order
    int filterIndex = 1;      // the filter selected last
};

// Everything that talks to the person or the desktop goes through here, so
// tests can script it and never block on a modal window.
class Desktop
{
public:
    using FolderCheck = std::function<bool(const QString &folder)>;
    using OpenFailure = std::function<void(const QString &reason)>;

    virtual ~Desktop() = default;

    // A modal box with one text and an OK button.
    virtual void showMessage(const QString &text) = 0;
    // The modal box that reports an error that ended a handler.
    virtual void showError(const QString &text) = 0;
    // A yes/no question; true for yes.
    virtual bool askYesNo(const QString &question) = 0;
    // The open-file dialog, several files at once.
    virtual OpenFilesResult openFiles(const OpenFilesRequest &request) = 0;
    // The folder chooser, starting at `startFolder`: the chosen or typed
    // folder's text, or nothing when cancelled. The text may name a folder
    // that does not exist yet. `acceptable` is asked about each folder the
    // user confirms while the chooser is still open; false keeps it open.
    virtual std::optional<QString> chooseFolder(const QString &startFolder,
                                                const FolderCheck &acceptable) = 0;
    // The shell's "open" of a file or folder. A failure (no program for the
    // file's type, no launcher at all) is reported through `failed` with the
    // reason, possibly later, once the launcher has given up.
    virtual void openWithShell(const QString &path, const OpenFailure &failed) = 0;
};
