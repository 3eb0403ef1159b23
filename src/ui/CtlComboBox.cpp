// The editable drop-down list. Qt's own completer is off: it keeps the old
// entry selected while typing, adds unmatched texts on Enter and picks an
// entry on focus loss. Completion is done here, on the keystroke.
#include "ui/Controls.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

class CtlComboEdit : public QLineEdit
{
public:
    explicit CtlComboEdit(CtlComboBox *box) : QLineEdit(box), m_box(box) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QString typed = event->text();
        const bool printable = !typed.isEmpty() && typed.at(0).isPrint()
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (printable && !isReadOnly()) {
            // What was typed so far: the text before a highlighted part, else the whole text.
            const QString sofar = hasSelectedText() ? text().left(selectionStart()) : text();
            if (m_box->complete(sofar + typed)) {
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    CtlComboBox *m_box;
};

CtlComboBox::CtlComboBox(QWidget *parent) : QComboBox(parent)
{
    auto *edit = new CtlComboEdit(this);
    // Handed an edit without a completer, Qt builds one over the list, only
    // for it to be thrown away below; an edit that has one for the moment
    // spares building it: half of what making a box costs.
    QCompleter standIn;
    edit->setCompleter(&standIn);
    setLineEdit(edit);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // Enter and focus loss must not select the entry that matches the text.
    disconnect(edit, &QLineEdit::returnPressed, this, nullptr);
    disconnect(edit, &QLineEdit::editingFinished, this, nullptr);

    connect(edit, &QLineEdit::textEdited, this, [this] { userEdited(); });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { picked(index); });
    connect(this, &QComboBox::currentIndexChanged, this, [this] { m_noEntry = false; });
}

int CtlComboBox::ItemIndex() const { return m_noEntry ? -1 : currentIndex(); }

void CtlComboBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count()) {
        m_noEntry = true;
        return;
    }
    setCurrentIndex(index);
    if (lineEdit()->text() != itemText(index))
        lineEdit()->setText(itemText(index));
    m_noEntry = false;
}

QString CtlComboBox::ItemText(int i) const { return i >= 0 && i < count() ? itemText(i) : QString(); }
QString CtlComboBox::Text() const { return lineEdit()->text(); }

bool CtlComboBox::complete(const QString &typed)
{
    int found = -1;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(typed, Qt::CaseInsensitive)) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return false;
    const bool other = found != ItemIndex();
    SetItemIndex(found);
    const QString entry = itemText(found);
    lineEdit()->setSelection(entry.size(), typed.size() - entry.size());
    if (other) {
        OnClick.raise(this);
        OnChange.raise(this);
    }
    return true;
}

void CtlComboBox::userEdited()
{
    // Any edit that did not complete leaves no entry selected.
    m_noEntry = true;
    OnChange.raise(this);
}

void CtlComboBox::picked(int index)
{
    // Qt has made the entry the text already.
    m_noEntry = false;
    if (lineEdit()->text() != itemText(index))
        lineEdit()->setText(itemText(index));
    OnClick.raise(this);
    OnChange.raise(this);
}

void CtlComboBox::step(int delta)
{
    const int target = ItemIndex() + delta;
    if (target < 0 || target >= count() || target == ItemIndex())
        return;
    SetItemIndex(target);
    lineEdit()->selectAll();
    OnClick.raise(this);
    OnChange.raise(this);
}

void CtlComboBox::keyPressEvent(QKeyEvent *event)
{
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier));
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        if (plain) {
            event->accept();
            step(-1);
            return;
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        if (plain) {
            event->accept();
            step(+1);
            return;
        }
        break;
    default:
        break;
    }
    QComboBox::keyPressEvent(event);
}

void CtlComboBox::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    event->accept();
    const int dy = event->angleDelta().y();
    if (dy != 0)
        step(dy > 0 ? -1 : +1);
}

void CtlComboBox::showPopup()
{
    QComboBox::showPopup();
    if (m_noEntry) {
        view()->selectionModel()->clear();
        view()->setCurrentIndex(QModelIndex());
    }
}
