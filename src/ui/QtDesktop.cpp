#include "ui/QtDesktop.h"

#include "ui/FolderDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString boxTitle(const QWidget *parent)
{
    const QString title = parent ? parent->window()->windowTitle().trimmed() : QString();
    return title.isEmpty() ? QStringLiteral("dizevu") : title;
}

// The exit codes of xdg-open, in the window's language.
QString launcherExitReason(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("файла нет");
    case 3:
        return QStringLiteral("нет программы для файлов этого типа");
    case 4:
        return QStringLiteral("программа не смогла открыть файл");
    default:
        return QStringLiteral("xdg-open завершился с кодом %1").arg(code);
    }
}

QString *capturedWarning = nullptr;
QtMessageHandler passedOn = nullptr;

void catchWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedWarning && type == QtWarningMsg)
        *capturedWarning = message;
    else if (passedOn)
        passedOn(type, context, message);
}

bool openUrlCatchingWarning(const QUrl &url, QString &warning)
{
    capturedWarning = &warning;
    passedOn = qInstallMessageHandler(catchWarning);
    const bool opened = QDesktopServices::openUrl(url);
    qInstallMessageHandler(passedOn);
    capturedWarning = nullptr;
    return opened;
}

} // namespace

void QtDesktop::showMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, boxTitle(m_parent), text,
                    QMessageBox::Ok, m_parent);
    box.exec();
}

void QtDesktop::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, boxTitle(m_parent), text,
                    QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtDesktop::askYesNo(const QString &question)
{
    // Asked from inside the folder chooser, the question sits on top of it.
    QWidget *owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_parent;
    // The window speaks Russian whatever the system's language is.
    QMessageBox box(QMessageBox::Question, boxTitle(m_parent), question, QMessageBox::NoButton,
                    owner);
    QAbstractButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    box.setDefaultButton(qobject_cast<QPushButton *>(yes));
    box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}

QString QtDesktop::qtFilter(const FileFilter &filter)
{
    QStringList patterns;
    for (QString p : filter.patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        p = p.trimmed();
        // On Linux "*.*" would hide names without a dot; "all files" means all.
        if (p == QLatin1String("*.*"))
            p = QStringLiteral("*");
        if (!p.isEmpty())
            patterns << p;
    }
    return filter.display + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void QtDesktop::setUpOpenDialog(QFileDialog &dialog, const OpenFilesRequest &request)
{
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A native dialog would speak the system's language, not the window's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // The list shows the types' own texts; the patterns still filter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setSizeGripEnabled(true);

    QStringList filters;
    for (const FileFilter &f : request.filters)
        filters << qtFilter(f);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    if (!request.initialFileName.isEmpty())
        dialog.selectFile(request.initialFileName);
}

int QtDesktop::chosenFilterIndex(const QFileDialog &dialog, int fallback)
{
    // With the details hidden, Qt answers either the whole filter or only
    // the text it shows; both name the same entry.
    const QString chosen = dialog.selectedNameFilter();
    const QStringList filters = dialog.nameFilters();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QString &f = filters.at(i);
        if (chosen == f || (!chosen.isEmpty() && f.startsWith(chosen + QStringLiteral(" ("))))
            return int(i) + 1;
    }
    return fallback;
}

OpenFilesResult QtDesktop::openFiles(const OpenFilesRequest &request)
{
    QFileDialog dialog(m_parent);
    setUpOpenDialog(dialog, request);

    OpenFilesResult result;
    result.filterIndex = request.filterIndex;
    if (dialog.exec() != QDialog::Accepted)
        return result;
    result.confirmed = true;
    result.files = dialog.selectedFiles();
    result.filterIndex = chosenFilterIndex(dialog, request.filterIndex);
    return result;
}

std::optional<QString> QtDesktop::chooseFolder(const QString &startFolder,
                                               const FolderCheck &acceptable)
{
    FolderDialog dialog(m_parent);
    dialog.setDirectory(startFolder);
    dialog.setAcceptCheck(acceptable);
    if (dialog.exec() != QDialog::Accepted || dialog.chosenFolder().isEmpty())
        return std::nullopt;
    return dialog.chosenFolder();
}

void QtDesktop::openWithShell(const QString &path, const OpenFailure &failed)
{
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) {
        // Qt then tries what else the desktop offers, and says why it failed only as a warning.
        QString reason;
        if (!openUrlCatchingWarning(QUrl::fromLocalFile(path), reason))
            failed(reason);
        return;
    }
    // Only xdg-open's exit tells whether a program took the file, and it may
    // last as long as that program runs: it is watched, not waited for. The
    // program it starts shares no pipe with us, so it outlives us unharmed;
    // an xdg-open still running when we end is left running for the same reason.
    auto *process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             failed(QStringLiteral("xdg-open завершился аварийно"));
                         else if (code != 0)
                             failed(launcherExitReason(code));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         failed(process->errorString());
                         process->deleteLater();
                     });
    process->start(launcher, {path});
}
