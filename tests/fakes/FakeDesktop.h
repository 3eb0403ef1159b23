#pragma once

#include "ui/Desktop.h"

#include <QList>
#include <QQueue>
#include <QStringList>

#include <optional>

// A scripted desktop: records what was shown and answers from queues, so no
// test ever waits on a modal window. An answer asked for but not scripted is
// counted in `unscripted` and answered with a cancel or a no.
class FakeDesktop final : public Desktop
{
public:
    // What was shown, in order.
    QStringList messages;
    QStringList errors;
    QStringList questions;
    QList<OpenFilesRequest> openRequests;
    QStringList folderStarts;
    QStringList opened;
    QStringList refusedFolders; // confirmed in the chooser, refused, the chooser still open
    int unscripted = 0;

    // What to answer.
    QQueue<OpenFilesResult> openAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QQueue<bool> yesNoAnswers;
    std::optional<QString> openFailure; // the reason every shell open fails with

    void confirmFiles(const QStringList &files, int filterIndex = -1)
    {
        OpenFilesResult r;
        r.confirmed = true;
        r.files = files;
        r.filterIndex = filterIndex;
        openAnswers.enqueue(r);
    }
    void cancelFiles() { openAnswers.enqueue(OpenFilesResult{}); }

    void showMessage(const QString &text) override { messages << text; }
    void showError(const QString &text) override { errors << text; }
    bool askYesNo(const QString &question) override
    {
        questions << question;
        if (yesNoAnswers.isEmpty()) {
            ++unscripted;
            return false;
        }
        return yesNoAnswers.dequeue();
    }
    OpenFilesResult openFiles(const OpenFilesRequest &request) override
    {
        openRequests << request;
        if (openAnswers.isEmpty()) {
            ++unscripted;
            return {};
        }
        OpenFilesResult r = openAnswers.dequeue();
        if (r.filterIndex < 0) // the user left the filter as offered
            r.filterIndex = request.filterIndex;
        return r;
    }
    // One run of the chooser takes folder answers until one is acceptable or
    // a cancel comes: a refused folder leaves the user in the chooser.
    std::optional<QString> chooseFolder(const QString &startFolder,
                                        const FolderCheck &acceptable) override
    {
        folderStarts << startFolder;
        for (;;) {
            if (folderAnswers.isEmpty()) {
                ++unscripted;
                return std::nullopt;
            }
            const std::optional<QString> answer = folderAnswers.dequeue();
            if (!answer || acceptable(*answer))
                return answer;
            refusedFolders << *answer;
        }
    }
    // Fails with `openFailure` when one is set, at once.
    void openWithShell(const QString &path, const OpenFailure &failed) override
    {
        opened << path;
        if (openFailure)
            failed(*openFailure);
    }
};
