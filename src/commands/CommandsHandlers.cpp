/*
 * Reads the two sheets' controls into Commands records and stores the results in the job. pictprof
 * and djvuprof compose and log the option arguments. PictFile and DjvuFile then choose the tool
 * and build the whole command of a run in job.CmdBuf. The proportion handlers keep width and
 * height equal while CheckWH is ticked.
 */
#include "ui/diZevu.h"

#include "commands/Commands.h"
#include "run/ToolContract.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

using namespace Commands;

namespace {

QString selectedText(const CtlComboBox &box)
{
    // A combo with no selected entry (index -1) gives empty text, so typed text is never taken as
    // a resolution.
    return dpiText(box.ItemIndex(), box.ItemText(box.ItemIndex()));
}

} // namespace

void TdiZevu::pictprof(QObject *)
{
    job.DpiText = selectedText(*ui->cDPI);
    const EncoderArguments r = encoderArguments({job.DpiText, ui->CProf->ItemIndex(),
                                                 ui->Ckach->ItemIndex(), ui->CJb2form->Checked(),
                                                 ui->ComboJb2->Text()});
    // A refusal is shown, but composition goes on without the profile argument.
    if (!r.refusal.isEmpty())
        desktop.showMessage(r.refusal);
    job.ToolArgs = r.args;

    // The caption follows the slider whether or not it is enabled; position 75 reads "
    // --fg-quality=75".
    ui->Label15->SetCaption(fgQualityCaption(ui->TrackJb2->Position()));
    // Only a definite answer changes the slider's enabled state.
    if (const auto enabled = fgSliderEnabled(ui->CJb2form->Checked(), ui->ComboJb2->ItemIndex()))
        ui->TrackJb2->setEnabled(*enabled);

    ui->Memo1->Append(EncoderLogHeader);
    ui->Memo1->Append(job.ToolArgs.text());
}

void TdiZevu::PictFile()
{
    job.ToolExe = Tool::EncoderExe;
    // pictprof first resets job.ToolArgs from the controls, so repeated starts do not stack a
    // second --verbose onto the previous command.
    pictprof(nullptr);
    const EncoderCommand c = encoderCommand(
        job.ToolArgs, {int(OpenDialog.Files.size()), ui->RButt2->Checked(), job.InName,
                       job.OutDir, job.OutName});
    job.ToolArgs = c.command;
    job.InName = c.inName;
    ui->Memo1->Append(OutputLogPrefix + job.OutName);
    ui->Memo1->Append(job.ToolExe);
    job.CmdBuf = job.ToolArgs;
    ui->Gauge1->SetProgress(0);
}

void TdiZevu::djvuprof(QObject *)
{
    // The proportions are applied before the width and height texts are read.
    SpinHChange(nullptr);
    SpinWChange(nullptr);
    job.DpiText = selectedText(*ui->cDPI);
    job.ToolArgs = decoderArguments({ui->extWFile->Text(), job.DpiText, ui->nomstr->Text(),
                                     ui->CRotate->ItemIndex(), ui->CRotate->Text(),
                                     ui->RadioBitonal->Checked(), ui->SpinPorog->Text(),
                                     ui->RadioGray->Checked(), ui->CheckResize->Checked(),
                                     ui->SpinW->Text(), ui->SpinH->Text()});
    ui->Memo1->Append(job.ToolArgs.text());
}

void TdiZevu::DjvuFile()
{
    djvuprof(nullptr);
    job.ToolExe = Tool::DecoderExe;
    // ToolArgs keeps the --verbose form, since decoderCommand expects it already led by it.
    job.ToolArgs = withVerbose(job.ToolArgs);
    job.CmdBuf = decoderCommand(job.ToolArgs, job.InName, job.OutDir);
    ui->NameSave->SetText(job.OutDir);
    ui->Memo1->Append(OutputLogPrefix + job.OutDir);
    ui->Memo1->Append(job.ToolExe);
}

// Kept proportions: the height leads and the width follows, read-only.
void TdiZevu::SpinHChange(QObject *)
{
    if (ui->CheckWH->Checked()) {
        ui->SpinW->SetValue(ui->SpinH->Value());
        ui->SpinW->setEnabled(false);
    } else {
        ui->SpinW->setEnabled(true);
    }
}

void TdiZevu::SpinWChange(QObject *)
{
    if (ui->CheckWH->Checked())
        ui->SpinH->SetValue(ui->SpinW->Value());
}
