// The window's side of a conversion: the start and exit buttons, one tool
// run, and the page progress beside the gauge.
#include "ui/diZevu.h"

#include "job/AppError.h"
#include "job/Paths.h"
#include "run/PageProgress.h"
#include "selection/Selection.h"
#include "run/RunWatch.h"
#include "run/ToolContract.h"
#include "run/ToolRunner.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QCloseEvent>
#include <QTimer>

#include <cerrno>
#include <cstdio>

RunWatch::~RunWatch()
{
    if (active)
        active->stop();
}

namespace {

const QString NoInput = QStringLiteral("Не выбран входной файл");

} // namespace

// One click of "Пуск" at a time: the start and input-browse buttons stay off
// for the whole click, however it ends; a list deletion asked for meanwhile
// by "Выход" waits for the end of the last pass.
class TdiZevu::ClickInProgress
{
public:
    explicit ClickInProgress(TdiZevu &w)
        : m_window(&w), m_start(w.ui->Button2), m_browse(w.ui->Button1)
    {
        w.m_clickRunning = true;
        w.m_passesCancelled = false;
        m_start->setEnabled(false);
        m_browse->setEnabled(false);
    }
    ~ClickInProgress()
    {
        if (m_start)
            m_start->setEnabled(true);
        if (m_browse)
            m_browse->setEnabled(true);
        if (!m_window)
            return;
        m_window->m_clickRunning = false;
        if (!m_window->m_listToDelete.isEmpty()) {
            QFile::remove(m_window->m_listToDelete);
            m_window->m_listToDelete.clear();
        }
    }

private:
    QPointer<TdiZevu> m_window;
    QPointer<QWidget> m_start;
    QPointer<QWidget> m_browse;
};

void TdiZevu::Button2Click(QObject *)
{
    const QPointer<TdiZevu> alive(this);
    ClickInProgress click(*this);
    bool finished = true;

    findToolsFolder();
    if (job.InName.isEmpty() || job.WorkMode == WorkMode::None || job.InName == Selection::NoInputPrompt) {
        desktop.showMessage(NoInput);
        return;
    }

    do {
        // A pass that cannot run is refused before its backup touches anything.
        if (unwrittenListInUse()) {
            desktop.showMessage(Selection::unwrittenListRefusal(m_unwrittenListFolder));
            return;
        }
        requireTool();
        if (job.WorkMode == WorkMode::Encode) {
            // An older output that cannot be moved aside would be overwritten:
            // this file is not converted, the next one of a separate encode is.
            const QString refusal = backUpOutput();
            if (!refusal.isEmpty()) {
                ui->Memo1->Append(refusal);
                if (!ui->RButt2->Checked())
                    return;
                finished = spisok();
                continue;
            }
            PictFile();
        } else if (job.WorkMode == WorkMode::Decode) {
            DjvuFile();
        }
        ui->Memo1->Append(QStringList{job.BinDir, QStringLiteral("Старт"),
                                      job.ToolExe + job.CmdBuf.text(),
                                      QStringLiteral("Обрабатывается файл- ") + job.InName});
        {
            const HandlerBoundary::Pumping pumping(boundary);
            QCoreApplication::processEvents(); // the lines show before the tool starts
        }
        if (!alive || m_passesCancelled)
            return;

        RunAny(job.ToolExe, job.CmdBuf, job.WorkMode);
        if (!alive)
            return;

        if (!m_runFailure.isEmpty())
            ui->Memo1->Append(m_runFailure);
        else if (ui->CheckBox1->Checked())
            openOutput(job.WorkMode == WorkMode::Decode ? job.OutDir : JoinPath(job.OutDir, job.OutName));
        ui->Memo1->Append(QStringLiteral("Выполнено"));
        if (m_passesCancelled)
            return;
        if (job.WorkMode == WorkMode::Encode && ui->RButt2->Checked())
            finished = spisok();
    } while (!finished);
}

void TdiZevu::Button3Click(QObject *)
{
    // The one input folder, not a search list: its name may hold the list separator.
    if (!job.InDir.isEmpty() && !SearchFolders(Selection::FileListName, {job.InDir}).isEmpty()) {
        const QString list = job.InDir + Selection::FileListName;
        // A combined encode may still be reading it: it goes when the click ends.
        if (m_clickRunning)
            m_listToDelete = list;
        else
            QFile::remove(list);
    }
    close();
}

// The program ends with the window: the click's tool is stopped, cleanly, and
// its later passes are not made. The click itself still ends in its own
// time, within the tool's grace period, and only then does the program end.
void TdiZevu::closeEvent(QCloseEvent *event)
{
    if (m_clickRunning) {
        m_passesCancelled = true;
        if (m_runWatch->active)
            m_runWatch->active->stop();
    }
    QWidget::closeEvent(event);
}

void TdiZevu::RunAny(const QString &toolExe, const CommandLine &command, WorkMode mode)
{
    const QPointer<TdiZevu> alive(this);
    m_runFailure.clear();
    const QString program = job.BinDir + Tool::fileName(toolExe);

    bool countingTotal = true;

    // The log and the page counts change on screen at most every ShowMs: the
    // first change shows at once, what comes in the next ShowMs waits and
    // shows in one go, and nothing waits past the end of the run. Redrawing
    // them for every slice of a chatty tool's output cost more than the run.
    constexpr int ShowMs = 100;
    QStringList logWaiting;
    bool countsWaiting = false;
    QTimer showing;
    showing.setSingleShot(true);
    showing.setInterval(ShowMs);
    const auto showWaiting = [&] {
        if (!logWaiting.isEmpty()) {
            ui->Memo1->Append(logWaiting);
            logWaiting.clear();
        }
        if (countsWaiting) {
            countsWaiting = false;
            showPageCounts();
        }
    };
    const auto changed = [&] {
        if (showing.isActive())
            return;
        showWaiting();
        showing.start();
    };
    connect(&showing, &QTimer::timeout, this, [&] {
        if (logWaiting.isEmpty() && !countsWaiting)
            return;
        showWaiting();
        showing.start();
    });

    ToolRunner runner;
    m_runWatch->active = &runner;
    const auto release = qScopeGuard([&] {
        if (!alive)
            return;
        showWaiting();
        m_runWatch->active = nullptr;
        ui->Gauge1->SetProgress(0);
        ui->Label14->hide();
        ui->Label16->hide();
    });

    ToolRunner::Handlers handlers;
    handlers.started = [&] {
        countingTotal = true;
        job.PagesTotal = -1;
        job.PagesDone = 1;
        ui->Gauge1->SetMaxValue(1000);
    };
    if (mode == WorkMode::Encode) {
        // Lines without a marker change nothing in the page progress: the
        // runner passes them over undecoded.
        handlers.outputKeys = PageProgress::keys();
        handlers.outputKeyRuns = [&](const KeyRuns &lines) {
            countPages(lines, countingTotal);
            countsWaiting = true;
            changed();
        };
    }
    // Lines that cannot pass the log's filter are not even decoded.
    handlers.errorKeys = {Tool::ErrorMarker.toUtf8(), Tool::ParameterMarker.toUtf8()};
    handlers.errorLines = [&](const QStringList &lines) {
        const QStringList logged = Tool::errorLogLines(lines);
        if (logged.isEmpty())
            return;
        logWaiting += logged;
        changed();
    };
    handlers.tick = [this] { ui->Gauge1->SetProgress(ui->Gauge1->Progress() + 1); };

    const RunOutcome outcome = [&] {
        const HandlerBoundary::Pumping pumping(boundary);
        return runner.run(program, command.arguments(), job.InDir, handlers);
    }();
    if (!alive)
        return;
    switch (outcome.kind) {
    case RunOutcome::FailedToStart:
        m_runFailure = QStringLiteral("Инструмент не запущен: %1: %2").arg(program, systemErrorText(outcome.error));
        break;
    case RunOutcome::Crashed:
        m_runFailure = QStringLiteral("Инструмент аварийно завершён: сигнал %1 (%2)")
                           .arg(QString::number(outcome.signal), signalText(outcome.signal));
        break;
    case RunOutcome::Finished:
        if (outcome.exitCode != 0)
            m_runFailure = QStringLiteral("Инструмент завершился с кодом ") + QString::number(outcome.exitCode);
        break;
    case RunOutcome::Stopped:
        // Its output, if any, is not whole: nothing to open.
        m_runFailure = QStringLiteral("Инструмент остановлен");
        break;
    }
}

void TdiZevu::ShkalaPict(const QStringList &lines, bool &countingTotal)
{
    ShkalaPict(PageProgress::keyRuns(lines), countingTotal);
}

void TdiZevu::ShkalaPict(const KeyRuns &lines, bool &countingTotal)
{
    countPages(lines, countingTotal);
    showPageCounts();
}

void TdiZevu::countPages(const KeyRuns &lines, bool &countingTotal)
{
    ui->Gauge1->show();
    PageProgress::count(lines, countingTotal, job.PagesTotal, job.PagesDone);
    if (!countingTotal) {
        ui->Gauge1->SetMaxValue(PageProgress::gaugeMaximum(job.PagesTotal));
        ui->Gauge1->SetProgress(PageProgress::gaugePosition(job.PagesDone));
    }
}

void TdiZevu::showPageCounts()
{
    ui->Label14->show();
    ui->Label16->show();
    ui->Label14->SetCaption(QString::number(job.PagesTotal));
    ui->Label16->SetCaption(QString::number(job.PagesDone));
}

// Searched until found, then kept for the life of the program.
void TdiZevu::findToolsFolder()
{
    if (!job.BinDir.isEmpty())
        return;
    // A relative PATH entry is taken against the folder searched from now, not
    // against the input folder the tool later runs in: a folder of scans must
    // never supply the program.
    const QString marker = SearchFolders(Tool::MarkerFile, searchFolders());
    if (!marker.isEmpty())
        job.BinDir = Tool::toolsFolderFor(AbsolutePath(marker, QDir::currentPath()));
}

// The kept tools folder may have gone since it was found: then one more
// search, and an error when that finds no tool either.
void TdiZevu::requireTool()
{
    const QString tool = Tool::fileName(job.WorkMode == WorkMode::Decode ? Tool::DecoderExe : Tool::EncoderExe);
    const auto runnable = [&] {
        const QFileInfo file(job.BinDir + tool);
        return !job.BinDir.isEmpty() && file.isFile() && file.isExecutable();
    };
    if (runnable())
        return;
    job.BinDir.clear();
    findToolsFolder();
    if (job.BinDir.isEmpty())
        throw AppError(toolsFolderMissing());
    if (!runnable())
        throw AppError(QStringLiteral("В папке инструментов %1 нет программы %2").arg(job.BinDir, tool));
}

bool TdiZevu::unwrittenListInUse() const
{
    return !m_unwrittenListFolder.isEmpty() && job.WorkMode == WorkMode::Encode && !ui->RButt2->Checked()
           && OpenDialog.Files.size() > 1;
}

QStringList TdiZevu::searchFolders() const
{
    return Tool::markerSearchFolders(ProgramFolder, QDir::currentPath(),
                                     qEnvironmentVariable("PATH"));
}

QString TdiZevu::toolsFolderMissing() const
{
    return QStringLiteral("Папка инструментов не найдена: нет файла %1 ни в папке программы (%2), "
                          "ни в текущей папке (%3), ни в папках PATH (%4)")
        .arg(Tool::MarkerFile, ProgramFolder, QDir::currentPath(), qEnvironmentVariable("PATH"));
}

// The shell may give up long after the pass, even after the window is gone.
void TdiZevu::openOutput(const QString &path)
{
    const QPointer<TdiZevu> window(this);
    desktop.openWithShell(path, [window, path](const QString &reason) {
        if (window)
            window->ui->Memo1->Append(QStringLiteral("Не удалось открыть «%1»").arg(path)
                                      + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    });
}

// The older output becomes the backup in one rename, which replaces an older
// backup: at no moment is there neither file. Empty when moved, or when there
// is nothing to move; otherwise the log line that says why it stays.
QString TdiZevu::backUpOutput()
{
    const QString output = JoinPath(job.OutDir, job.OutName);
    if (!QFileInfo(output).isFile())
        return {};
    const QString backup = output + QStringLiteral(".bak");
    if (std::rename(QFile::encodeName(output).constData(), QFile::encodeName(backup).constData()) == 0)
        return {};
    const int why = errno;
    if (why == ENOENT) // gone since it was seen: nothing to move after all
        return {};
    return QStringLiteral("Старый выходной файл «%1» не переименован в «%2»: %3; преобразование пропущено")
        .arg(output, backup, systemErrorText(why));
}
