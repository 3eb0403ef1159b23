#include "ui/diZevu.h"

#include "job/Profiles.h"
#include "ui/Controls.h"
#include "ui/Desktop.h"
#include "ui_diZevu.h"

#include <QDropEvent>
#include <QFont>
#include <QMimeData>
#include <QUrl>

TdiZevu::TdiZevu(Desktop &desktop_, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TdiZevu>()), desktop(desktop_), boundary(desktop_)
{
    // Stored values first, bindings after: creating the window runs no handler.
    ui->setupUi(this);
    for (const Profiles::Profile &p : Profiles::All)
        ui->CProf->addItem(QString::fromUtf8(p.displayName.data(), qsizetype(p.displayName.size())));
    // uic applies the designed size but not the designed place of a window.
    move(191, 114);
    setAcceptDrops(true);
    // Boxes that take dropped text would paste a file's address instead.
    for (QWidget *child : findChildren<QWidget *>())
        if (child->acceptDrops())
            child->installEventFilter(this);
    bindSelection();
    bindCommands();
    bindRun();
}

TdiZevu::~TdiZevu() = default;

QFont TdiZevu::designedFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    return font;
}

void TdiZevu::bind(Event &event, const char *name, Handler handler)
{
    event.bind([this, name, handler](QObject *sender) {
        boundary.run(name, [this, handler, sender] { (this->*handler)(sender); });
    });
}

namespace {
// The local files a drag carries; empty when it carries anything else too.
QStringList droppedFiles(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}
} // namespace

bool TdiZevu::takeDrop(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (droppedFiles(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList files = droppedFiles(drop->mimeData());
        if (files.isEmpty())
            return false;
        drop->acceptProposedAction();
        OpenFiles(files);
        return true;
    }
    default:
        return false;
    }
}

bool TdiZevu::event(QEvent *event)
{
    return takeDrop(event) || QWidget::event(event);
}

bool TdiZevu::eventFilter(QObject *watched, QEvent *event)
{
    return takeDrop(event) || QWidget::eventFilter(watched, event);
}
