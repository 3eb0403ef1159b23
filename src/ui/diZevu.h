#pragma once

#include "job/CommandLine.h"
#include "job/JobState.h"
#include "ui/HandlerBoundary.h"
#include "ui/OpenDialog.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class Desktop;
class Event;
struct KeyRun; // the runner's page-marker lines (run/LineAssembler.h)
namespace Ui {
class TdiZevu;
}

// The program's one window. Its handlers do all the work; each reads and
// writes the controls and the job state and is bound to control events.
class TdiZevu : public QWidget
{
    Q_OBJECT

public:
    explicit TdiZevu(Desktop &desktop, QWidget *parent = nullptr);
    ~TdiZevu() override;

    // The window's font, as its description gives it.
    static QFont designedFont();

    // Event handlers; the sender is ignored.
    void NameOpenChange(QObject *sender);
    void NameSaveChange(QObject *sender);
    void Button1Click(QObject *sender);
    void ObzorWrClick(QObject *sender);
    void exttypClick(QObject *sender);
    void Button2Click(QObject *sender);
    void Button3Click(QObject *sender);
    void pictprof(QObject *sender);
    void djvuprof(QObject *sender);
    void SpinHChange(QObject *sender);
    void SpinWChange(QObject *sender);

    // Files handed to the program (its arguments, a drop on the window),
    // taken as if chosen in the input browse.
    void OpenFiles(const QStringList &paths);

    // Called by the handlers.
    void RunAny(const QString &toolExe, const CommandLine &command, WorkMode mode);
    void ShkalaPict(const QStringList &lines, bool &countingTotal);
    void ShkalaPict(const QList<KeyRun> &lines, bool &countingTotal); // the same lines as the runner gives them
    bool spisok();
    void PictFile();
    void DjvuFile();

    // The controls, named as in the window description.
    const std::unique_ptr<Ui::TdiZevu> ui;
    TOpenDialog OpenDialog;
    JobState job;
    Desktop &desktop;
    HandlerBoundary boundary;

protected:
    // Files dropped on the window or on any of its controls.
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Closing ends the program: a tool still running is stopped first.
    void closeEvent(QCloseEvent *event) override;

private:
    bool takeDrop(QEvent *event);

    using Handler = void (TdiZevu::*)(QObject *sender);
    void bind(Event &event, const char *name, Handler handler);

    // Each area attaches the bindings of its own handlers.
    void bindSelection();
    void bindCommands();
    void bindRun();

    // --- selection area: private members below this line ---
    // The error of a file list that could not be written, for the caller to
    // raise once its own work is done.
    std::optional<QString> takeChosenFiles(const QStringList &files);
    void writeChosenList();
    // The folder where the last browse could not write the file list of its
    // several files; empty when it could, or when one file was chosen.
    QString m_unwrittenListFolder;

    // --- commands area: private members below this line ---

    // --- run area: private members below this line ---
public:
    // Where the search for the tools folder looks first: the program's own
    // folder. Tests point it at a fake tool suite.
    QString ProgramFolder;

private:
    class ClickInProgress;
    void countPages(const QList<KeyRun> &lines, bool &countingTotal);
    void showPageCounts();
    void findToolsFolder();
    void requireTool();
    bool unwrittenListInUse() const;
    QStringList searchFolders() const;
    QString toolsFolderMissing() const;
    QString backUpOutput();
    void openOutput(const QString &path);
    class RunWatch *m_runWatch = nullptr;
    QString m_runFailure;   // the log line of a run that failed; empty after a good one
    bool m_clickRunning = false;
    bool m_passesCancelled = false; // the window closed during the click: no further pass
    QString m_listToDelete; // the file list that "Выход" left for the end of the click
};
