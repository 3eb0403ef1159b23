// The spin edit: a line edit with two step buttons. QSpinBox is not used: it
// clamps on every keystroke and refuses out-of-range typing, while here the
// text stays as typed until the focus leaves.
#include "ui/Controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QToolButton>

#include <limits>
#include <optional>
#include <utility>

namespace {

// The text as a decimal integer: an optional sign and digits, nothing else.
std::optional<qint64> decimal(const QString &text)
{
    int i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (int j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return v;
}

} // namespace

class CtlSpinEditor : public QLineEdit
{
public:
    explicit CtlSpinEditor(CtlSpinEdit *spin) : QLineEdit(spin), m_spin(spin) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
            event->accept();
            if (!isReadOnly())
                m_spin->stepBy(event->key() == Qt::Key_Up ? +1 : -1);
            return;
        }
        // Typing takes digits, signs and the decimal separator; pasting takes anything.
        const QString typed = event->text();
        const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!shortcut && !typed.isEmpty() && typed.at(0).isPrint()) {
            const QString point = QLocale().decimalPoint();
            for (const QChar c : typed) {
                if (!(c.isDigit() && c.unicode() < 128) && c != u'+' && c != u'-' && !point.contains(c)) {
                    event->accept();
                    QApplication::beep();
                    return;
                }
            }
        }
        QLineEdit::keyPressEvent(event);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        // Only a move of the focus to another control counts, not a deactivated window.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
            m_spin->clampBack();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        QLineEdit::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QLineEdit::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && std::exchange(m_pressed, false)
            && rect().contains(event->position().toPoint()))
            m_spin->OnClick.raise(m_spin);
    }

private:
    CtlSpinEdit *m_spin;
    bool m_pressed = false;
};

CtlSpinEdit::CtlSpinEdit(QWidget *parent)
    : QWidget(parent), m_editor(new CtlSpinEditor(this)), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_editor);
    setAttribute(Qt::WA_InputMethodEnabled);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {m_up, m_down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setIconSize(QSize(6, 6));
        // A press on a button puts the focus into the text, as a click there would.
        connect(b, &QToolButton::pressed, m_editor, [this] { m_editor->setFocus(Qt::MouseFocusReason); });
    }
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_editor, &QLineEdit::textChanged, this, [this] {
        if (m_quiet)
            return;
        const QScopedValueRollback typing(m_typing, true);
        OnChange.raise(this);
    });
}

QString CtlSpinEdit::Text() const { return m_editor->text(); }

int CtlSpinEdit::Value() const
{
    const auto v = decimal(m_editor->text());
    return v ? int(*v) : m_min;
}

void CtlSpinEdit::SetValue(int value)
{
    // A handler of the user's own typing (the height copied into the width
    // and back) must not rewrite the text under the cursor: a typed "5" on
    // its way to "50" would become "25". The limits apply when the box is left.
    if (m_typing)
        return;
    qint64 v = value;
    if (m_min != m_max)
        v = std::clamp<qint64>(v, qMin(m_min, m_max), qMax(m_min, m_max));
    const QString text = QString::number(v);
    if (text == m_editor->text())
        return;
    {
        const QScopedValueRollback quiet(m_quiet, true);
        m_editor->setText(text);
    }
    // Raised here rather than from the signal so a handler's error comes back through SetValue.
    OnChange.raise(this);
}

int CtlSpinEdit::MinValue() const { return m_min; }
int CtlSpinEdit::MaxValue() const { return m_max; }
int CtlSpinEdit::Increment() const { return m_increment; }
void CtlSpinEdit::SetMinValue(int v) { m_min = v; }
void CtlSpinEdit::SetMaxValue(int v) { m_max = v; }
void CtlSpinEdit::SetIncrement(int v) { m_increment = v; }
QLineEdit *CtlSpinEdit::editor() const { return m_editor; }
QToolButton *CtlSpinEdit::upButton() const { return m_up; }
QToolButton *CtlSpinEdit::downButton() const { return m_down; }

void CtlSpinEdit::stepBy(int direction)
{
    const qint64 v = qint64(Value()) + qint64(direction) * m_increment;
    SetValue(int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
}

void CtlSpinEdit::clampBack()
{
    const auto v = decimal(m_editor->text());
    if (v && m_min != m_max && (*v < qMin(m_min, m_max) || *v > qMax(m_min, m_max)))
        SetValue(int(*v));
}

void CtlSpinEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int bw = qMin(15, width() / 2);
    const int half = height() / 2;
    m_editor->setGeometry(0, 0, width() - bw, height());
    m_up->setGeometry(width() - bw, 0, bw, half);
    m_down->setGeometry(width() - bw, half, bw, height() - half);
}
