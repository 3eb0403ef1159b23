#include "ui/diZevu.h"

#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

TdiZevu::TdiZevu(Desktop &desktop_, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TdiZevu>()), desktop(desktop_), boundary(desktop_)
{
    // Stored values first, bindings after: creating the window runs no handler.
    ui->setupUi(this);
    // uic applies the designed size but not the designed place of a window.
    move(191, 114);
    bindSelection();
    bindCommands();
    bindRun();
}

TdiZevu::~TdiZevu() = default;

void TdiZevu::bind(Event &event, const char *name, Handler handler)
{
    event.bind([this, name, handler](QObject *sender) {
        boundary.run(name, [this, handler, sender] { (this->*handler)(sender); });
    });
}
