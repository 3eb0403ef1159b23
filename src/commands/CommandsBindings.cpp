/*
 * Wires the window's controls to the handlers that recompose the tool arguments. Encoder-sheet
 * controls go to pictprof, decoder-sheet controls to djvuprof, and the two size spin boxes to
 * their proportion handlers. Each bind call pairs a control's event with a handler name and the
 * member function to call.
 */
#include "ui/diZevu.h"

#include "ui/Controls.h"
#include "ui_diZevu.h"

void TdiZevu::bindCommands()
{
    const char *const enc = "pictprof";
    bind(ui->GroupBox2->OnClick, enc, &TdiZevu::pictprof);
    bind(ui->GroupBox3->OnClick, enc, &TdiZevu::pictprof);
    // Each combo box is bound on both its click and its change event, and both events recompose
    // the same way.
    for (CtlComboBox *box : {ui->cDPI, ui->CProf, ui->Ckach}) {
        bind(box->OnClick, enc, &TdiZevu::pictprof);
        bind(box->OnChange, enc, &TdiZevu::pictprof);
    }
    bind(ui->RButt1->OnClick, enc, &TdiZevu::pictprof);
    bind(ui->RButt2->OnClick, enc, &TdiZevu::pictprof);
    bind(ui->CJb2form->OnClick, enc, &TdiZevu::pictprof);
    bind(ui->ComboJb2->OnClick, enc, &TdiZevu::pictprof);
    bind(ui->TrackJb2->OnChange, enc, &TdiZevu::pictprof);

    const char *const dec = "djvuprof";
    for (CtlLabel *label : {ui->Label6, ui->Label7, ui->Label8, ui->Label12, ui->Label13})
        bind(label->OnClick, dec, &TdiZevu::djvuprof);
    bind(ui->nomstr->OnChange, dec, &TdiZevu::djvuprof);
    for (CtlComboBox *box : {ui->extWFile, ui->CRotate}) {
        bind(box->OnClick, dec, &TdiZevu::djvuprof);
        bind(box->OnChange, dec, &TdiZevu::djvuprof);
    }
    bind(ui->SpinPorog->OnClick, dec, &TdiZevu::djvuprof);
    bind(ui->SpinPorog->OnChange, dec, &TdiZevu::djvuprof);
    for (CtlCheckBox *box : {ui->CheckResize, ui->CheckWH})
        bind(box->OnClick, dec, &TdiZevu::djvuprof);
    for (CtlRadioButton *radio : {ui->RadioBitonal, ui->RadioGray, ui->RadioDefault})
        bind(radio->OnClick, dec, &TdiZevu::djvuprof);

    // The spin boxes' change events reach only the proportion handlers; djvuprof calls those
    // handlers itself before reading the sizes.
    bind(ui->SpinH->OnChange, "SpinHChange", &TdiZevu::SpinHChange);
    bind(ui->SpinW->OnChange, "SpinWChange", &TdiZevu::SpinWChange);
}
