/*
 * Connects the selection controls' events to their handlers under the given names. The eight
 * input-type radio buttons share exttypClick with exttyp, so any type choice recomputes the open
 * dialog's filter index.
 */
#include "ui/diZevu.h"

#include "ui/Controls.h"
#include "ui_diZevu.h"

void TdiZevu::bindSelection()
{
    bind(ui->NameOpen->OnChange, "NameOpenChange", &TdiZevu::NameOpenChange);
    bind(ui->NameSave->OnChange, "NameSaveChange", &TdiZevu::NameSaveChange);
    bind(ui->Button1->OnClick, "Button1Click", &TdiZevu::Button1Click);
    bind(ui->Button4->OnClick, "ObzorWrClick", &TdiZevu::ObzorWrClick);
    bind(ui->exttyp->OnClick, "exttypClick", &TdiZevu::exttypClick);
    for (CtlRadioButton *ext : {ui->ext1, ui->ext2, ui->ext3, ui->ext4, ui->ext5, ui->ext6,
                                ui->ext7, ui->ext8})
        bind(ext->OnClick, "exttypClick", &TdiZevu::exttypClick);
}
