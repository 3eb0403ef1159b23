// The simple controls; the combo box, the spin edit, the memo and the gauge
// have files of their own.
#include "ui/Controls.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QApplication>
#include <QScopedValueRollback>

#include <utility>

// --- button ---

CtlButton::CtlButton(QWidget *parent) : QPushButton(parent)
{
    connect(this, &QAbstractButton::clicked, this, [this] { OnClick.raise(this); });
}

void CtlButton::keyPressEvent(QKeyEvent *event)
{
    // A focused button answers Enter as well as the space bar.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()
        && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// --- edit ---

CtlEdit::CtlEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_quiet)
            OnChange.raise(this);
    });
}

QString CtlEdit::Text() const { return text(); }

void CtlEdit::SetText(const QString &t)
{
    if (t == text())
        return;
    {
        const QScopedValueRollback quiet(m_quiet, true);
        setText(t);
    }
    // Raised here rather than from the signal so a handler's error comes back through SetText.
    OnChange.raise(this);
}

void CtlEdit::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLineEdit::mousePressEvent(event);
}

void CtlEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && std::exchange(m_pressed, false)
        && rect().contains(event->position().toPoint()))
        OnClick.raise(this);
}

// Check and radio boxes keep the classic 13-pixel mark and a 4-pixel gap
// before the caption, so the captions fit the designed widths.
namespace {
class MarkStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth: case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth: case PM_ExclusiveIndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing: case PM_RadioButtonLabelSpacing:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

QStyle *markStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new MarkStyle;
        style->setParent(qApp);
    }
    return style;
}
} // namespace

// --- check box ---

CtlCheckBox::CtlCheckBox(QWidget *parent) : QCheckBox(parent)
{
    setStyle(markStyle());
    connect(this, &QAbstractButton::clicked, this, [this] { OnClick.raise(this); });
}

bool CtlCheckBox::Checked() const { return isChecked(); }
void CtlCheckBox::SetChecked(bool c) { setChecked(c); }

// --- radio button ---

CtlRadioButton::CtlRadioButton(QWidget *parent) : QRadioButton(parent)
{
    setStyle(markStyle());
    // The selected button is its group's tab stop, the others are reached by the arrow keys.
    setFocusPolicy(Qt::FocusPolicy(focusPolicy() & ~Qt::TabFocus));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        setFocusPolicy(Qt::FocusPolicy(on ? focusPolicy() | Qt::TabFocus : focusPolicy() & ~Qt::TabFocus));
    });
    // clicked also comes for a press on the selected button, which must stay silent.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (std::exchange(m_selecting, false) && isChecked())
            OnClick.raise(this);
    });
}

bool CtlRadioButton::Checked() const { return isChecked(); }
void CtlRadioButton::SetChecked(bool c) { setChecked(c); }

void CtlRadioButton::nextCheckState()
{
    // Qt calls this only for a click that changes the state.
    m_selecting = !isChecked();
    QRadioButton::nextCheckState();
}

// --- label ---

CtlLabel::CtlLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QString CtlLabel::Caption() const { return text(); }

void CtlLabel::SetCaption(const QString &c)
{
    setText(c);
    fitWidth();
}

void CtlLabel::fitWidth()
{
    const QString c = text();
    resize(c.isEmpty() ? 3 : fontMetrics().horizontalAdvance(c), height());
}

void CtlLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A label made before it joins the window gets the window's font only then.
    if (event->type() == QEvent::FontChange)
        fitWidth();
}

void CtlLabel::mousePressEvent(QMouseEvent *event)
{
    // Taken here: ignored, it would reach the group box around the label.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void CtlLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_pressed = false;
    event->accept();
}

void CtlLabel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && std::exchange(m_pressed, false)
        && rect().contains(event->position().toPoint()))
        OnClick.raise(this);
}

// --- group box ---

CtlGroupBox::CtlGroupBox(QWidget *parent) : QGroupBox(parent) {}

void CtlGroupBox::paintEvent(QPaintEvent *)
{
    // An etched frame through the middle of the caption line, the caption on
    // it at the left: the children's places are measured from the box's top.
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const QRect frame(0, fm.height() / 2 - 1, width(), height() - (fm.height() / 2 - 1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, -1, -1));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(frame.adjusted(0, 0, -2, -2));
    const QString caption = title();
    if (caption.isEmpty())
        return;
    const QRect text(8, 0, fm.horizontalAdvance(caption), fm.height());
    p.fillRect(text, palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, caption);
}

QString CtlGroupBox::Caption() const { return title(); }
bool CtlGroupBox::AutoDrag() const { return m_autoDrag; }
void CtlGroupBox::SetAutoDrag(bool on) { m_autoDrag = on; }

void CtlGroupBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QGroupBox::mousePressEvent(event);
        return;
    }
    event->accept();
    // A press that a disabled child passed on is not on the box's own area.
    if (childAt(event->position().toPoint()))
        return;
    if (m_autoDrag) {
        // The drag that nobody accepts: the no-drop cursor until the button is released.
        m_dragging = true;
        setCursor(Qt::ForbiddenCursor);
        return;
    }
    m_pressed = true;
}

void CtlGroupBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_pressed = false;
    event->accept();
}

void CtlGroupBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QGroupBox::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (std::exchange(m_dragging, false))
        unsetCursor();
    if (std::exchange(m_pressed, false) && rect().contains(event->position().toPoint()))
        OnClick.raise(this);
}

// --- track bar ---

CtlTrackBar::CtlTrackBar(QWidget *parent) : QSlider(parent)
{
    setOrientation(Qt::Horizontal);
    setRange(0, 100);
    setSingleStep(10);
    setPageStep(2);
    setTickInterval(10);
    setTickPosition(QSlider::TicksAbove);
    connect(this, &QAbstractSlider::actionTriggered, this, [this] { m_moved = true; });
}

int CtlTrackBar::Position() const { return value(); }

void CtlTrackBar::SetPosition(int p)
{
    const int old = value();
    setValue(p);
    if (value() != old)
        OnChange.raise(this);
}

// actionTriggered comes before the slider takes its new value, so each
// notification is raised once the base handler has returned.
void CtlTrackBar::notifyMoved()
{
    if (std::exchange(m_moved, false))
        OnChange.raise(this);
}

static bool isMovementKey(int key)
{
    switch (key) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

void CtlTrackBar::keyPressEvent(QKeyEvent *event)
{
    m_moved = false;
    QSlider::keyPressEvent(event);
    notifyMoved();
}

void CtlTrackBar::keyReleaseEvent(QKeyEvent *event)
{
    QSlider::keyReleaseEvent(event);
    // The end of a keyboard movement is a notification of its own.
    if (isMovementKey(event->key()) && !event->isAutoRepeat() && isEnabled())
        OnChange.raise(this);
}

void CtlTrackBar::mousePressEvent(QMouseEvent *event)
{
    m_moved = false;
    QSlider::mousePressEvent(event);
    m_tracking = isSliderDown() || m_moved;
    notifyMoved();
}

void CtlTrackBar::mouseMoveEvent(QMouseEvent *event)
{
    m_moved = false;
    QSlider::mouseMoveEvent(event);
    notifyMoved();
}

void CtlTrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_moved = false;
    QSlider::mouseReleaseEvent(event);
    m_moved = false; // the release itself ends the movement below
    if (std::exchange(m_tracking, false))
        OnChange.raise(this);
}

void CtlTrackBar::wheelEvent(QWheelEvent *event)
{
    m_moved = false;
    QSlider::wheelEvent(event);
    notifyMoved();
}

void CtlTrackBar::timerEvent(QTimerEvent *event)
{
    // The repeated page steps while the mouse is held on the channel.
    m_moved = false;
    QSlider::timerEvent(event);
    notifyMoved();
}

// --- page control ---

namespace {
// Qt's styles put a tab widget's pages just inside its 2-pixel frame; the
// window's sheets keep 2 pixels more on the sides and at the bottom, where
// the designed places of their controls count from.
class SheetStyle : public QProxyStyle
{
public:
    static constexpr int Border = 4;

    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        QRect r = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_TabWidgetTabContents && widget) {
            const QRect outer = widget->rect();
            r.setLeft(outer.left() + Border);
            r.setRight(outer.right() - Border);
            r.setBottom(outer.bottom() - Border);
        }
        return r;
    }
};

QStyle *sheetStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new SheetStyle;
        style->setParent(qApp);
    }
    return style;
}
} // namespace

CtlPageControl::CtlPageControl(QWidget *parent) : QTabWidget(parent)
{
    setStyle(sheetStyle());
}
int CtlPageControl::ActivePageIndex() const { return currentIndex(); }
void CtlPageControl::SetActivePageIndex(int i) { setCurrentIndex(i); }
