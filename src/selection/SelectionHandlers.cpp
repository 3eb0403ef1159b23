#include "ui/diZevu.h"

#include "app/AppError.h"
#include "job/Paths.h"
#include "selection/Selection.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

#include <optional>

using namespace Selection;

void TdiZevu::Button1Click(QObject *)
{
    ui->Memo1->Clear();
    exttypClick(nullptr);
    OpenDialog.Execute(desktop);
    if (const auto listFailure = takeChosenFiles(OpenDialog.Files))
        throw AppError(*listFailure);
}

void TdiZevu::OpenFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    boundary.run("OpenFiles", [this, &paths] {
        const HandedFiles handed = sortHandedFiles(paths);
        if (!handed.refusal.isEmpty()) {
            desktop.showMessage(handed.refusal);
            return;
        }
        ui->Memo1->Clear();
        const auto listFailure = takeChosenFiles(handed.taken);
        if (handed.leftOut > 0)
            ui->Memo1->Append(leftOutLog(handed.leftOut));
        if (listFailure)
            throw AppError(*listFailure);
    });
}

// What the input browse does with the dialog's choice, for whoever chose:
// full paths of one folder, or none for a cancel. A list that cannot be
// written still leaves a whole selection behind, one that "Раздельно" can run
// and a combined start refuses.
std::optional<QString> TdiZevu::takeChosenFiles(const QStringList &files)
{
    OpenDialog.Files = files;
    if (!files.isEmpty())
        OpenDialog.FileName = files.constFirst();
    ui->NameOpen->SetText(files.isEmpty() ? NoInputPrompt : OpenDialog.FileName);
    m_unwrittenListFolder.clear();
    std::optional<QString> listFailure;
    if (OpenDialog.Files.size() > 1) {
        try {
            writeChosenList();
        } catch (const AppError &e) {
            listFailure = e.message();
            m_unwrittenListFolder = FolderPart(OpenDialog.FileName);
        }
    }

    const QString chosen = ui->NameOpen->Text();
    job.InName = NamePart(chosen);
    job.InDir = FolderPart(chosen);
    if (job.OutDir.isEmpty())
        job.OutDir = job.InDir;
    job.OutName = outputNameFor(job.InName);
    ui->NameOpen->SetText(job.InName);
    ui->NameSave->SetText(job.OutName);

    job.WorkMode = workModeFor(job.InName);
    if (job.WorkMode == DecodeMode)
        ui->NameSave->SetText(job.OutDir);
    ui->PageControl1->SetActivePageIndex(job.WorkMode - 1);

    ui->Memo1->Append(InputFileLog + job.InName);
    ui->Memo1->Append(InputFolderLog + job.InDir);
    ui->Memo1->Append(OutputFolderLog + job.OutDir);
    return listFailure;
}

// Each name is logged once its line is written; the list takes the place of
// an older one only when complete.
void TdiZevu::writeChosenList()
{
    ui->Memo1->Append(FileListLogLine);
    FileListWriter list(FolderPart(OpenDialog.FileName));
    for (const QString &file : OpenDialog.Files) {
        list.writeLine(file);
        ui->Memo1->Append(NamePart(file));
    }
    list.commit();
}

void TdiZevu::exttypClick(QObject *)
{
    const QList<bool> selected = {ui->ext1->Checked(), ui->ext2->Checked(), ui->ext3->Checked(),
                                  ui->ext4->Checked(), ui->ext5->Checked(), ui->ext6->Checked(),
                                  ui->ext7->Checked(), ui->ext8->Checked()};
    OpenDialog.FilterIndex = filterIndexFor(selected, OpenDialog.FilterIndex);
}

void TdiZevu::NameOpenChange(QObject *)
{
    job.InName = ui->NameOpen->Text();
    job.OutName = outputNameFor(job.InName);
    ui->NameSave->SetText(job.OutName);
}

void TdiZevu::NameSaveChange(QObject *)
{
    job.OutName = ui->NameSave->Text();
}

void TdiZevu::ObzorWrClick(QObject *)
{
    // "Нет" to the question leaves the user in the chooser, where they were.
    const std::optional<QString> chosen =
        desktop.chooseFolder(folderChooserStart(job.OutDir), [this](const QString &folder) {
            return folderExists(folder) || desktop.askYesNo(createFolderQuestion(folder));
        });
    if (!chosen)
        return;

    // A folder that cannot be made is reported, not taken: the tool would
    // only fail on it later, far from the cause.
    if (!folderExists(*chosen) && !createFolder(*chosen))
        throw AppError(QStringLiteral("Не удалось создать папку «%1»").arg(*chosen));
    job.OutDir = *chosen;
    ui->Memo1->Append(OutputFolderLog + job.OutDir);
}

bool TdiZevu::spisok()
{
    if (!OpenDialog.Files.isEmpty())
        OpenDialog.Files.removeFirst();
    if (OpenDialog.Files.isEmpty())
        return true;
    job.InName = NamePart(OpenDialog.Files.constFirst());
    job.OutName = outputNameFor(job.InName);
    ui->NameOpen->SetText(job.InName);
    ui->NameSave->SetText(job.OutName);
    return false;
}
