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
    int unscripted = 0;

    // What to answer.
    QQueue<OpenFilesResult> openAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QQueue<bool> yesNoAnswers;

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
    std::optional<QString> chooseFolder(const QString &startFolder) override
    {
        folderStarts << startFolder;
        if (folderAnswers.isEmpty()) {
            ++unscripted;
            return std::nullopt;
        }
        return folderAnswers.dequeue();
    }
    void openWithShell(const QString &path) override { opened << path; }
};
