#include "ui/diZevu.h"

#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

#include <QApplication>
#include <QFont>

TdiZevu::TdiZevu(Desktop &desktop_, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TdiZevu>()), desktop(desktop_), boundary(desktop_)
{
    // The window's font (as its description gives it) is the application's
    // too: uic builds the two sheets without a parent, and born with another
    // font they would be re-fonted, every label refitted, when they join the
    // window, a good part of the start-up. Message boxes look alike with it.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    QApplication::setFont(font);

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
