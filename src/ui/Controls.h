#pragma once

// The window's controls. Each class gives the handlers the event rules and
// operations they rely on, on top of a Qt widget; handlers never use the Qt
// widget's own signals. Programmatic writes raise events synchronously,
// before the write returns, through Event::raise (never through Qt signals),
// so an error thrown by a handler travels back through the writer.

#include "ui/Event.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QWidget>

class QToolButton;

// Button: click when pressed with the mouse or the keyboard.
class CtlButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CtlButton(QWidget *parent = nullptr);
    Event OnClick;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Edit: change on every text change, the user's or a handler's, raised
// before SetText returns; none when the text stays the same. Click when the
// user clicks into it.
class CtlEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CtlEdit(QWidget *parent = nullptr);
    QString Text() const;
    void SetText(const QString &text);
    Event OnChange;
    Event OnClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_quiet = false;   // SetText raises change itself
    bool m_pressed = false;
};

// Check box: click on every tick or untick by the user. SetChecked raises nothing.
class CtlCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit CtlCheckBox(QWidget *parent = nullptr);
    bool Checked() const;
    void SetChecked(bool checked);
    Event OnClick;
};

// Radio button: click only when the user selects it while it was not
// selected; the other buttons of its container deselect silently.
class CtlRadioButton : public QRadioButton
{
    Q_OBJECT
public:
    explicit CtlRadioButton(QWidget *parent = nullptr);
    bool Checked() const;
    void SetChecked(bool checked); // silent
    Event OnClick;

protected:
    void nextCheckState() override;

private:
    bool m_selecting = false; // the running click selects it
};

// Label: click on a left click on its own area. It sizes its width to its
// caption (an empty one is 3 pixels wide); the window description sets the
// caption through the `caption` property so the width follows it.
class CtlLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ Caption WRITE SetCaption)
public:
    explicit CtlLabel(QWidget *parent = nullptr);
    QString Caption() const;
    void SetCaption(const QString &caption);
    Event OnClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitWidth();
    bool m_pressed = false;
};

// Group box: click on a left click on its own area, outside its children.
// With automatic drag on, the press starts a drag that nobody accepts and
// raises no click.
class CtlGroupBox : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(bool autoDrag READ AutoDrag WRITE SetAutoDrag)
public:
    explicit CtlGroupBox(QWidget *parent = nullptr);
    QString Caption() const;
    bool AutoDrag() const;
    void SetAutoDrag(bool on);
    Event OnClick;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool m_autoDrag = false;
    bool m_pressed = false;
    bool m_dragging = false;
};

// Editable drop-down list. A pick from the list or an arrow-key step makes
// the entry the text, then raises click, then change. Typing raises change;
// typing that completes to an entry selects it (click then change when it was
// not already selected); typing that completes to nothing selects no entry.
// SetItemIndex selects silently; -1 keeps the text and selects nothing (the
// window description uses it through `itemIndex`).
class CtlComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex)
public:
    explicit CtlComboBox(QWidget *parent = nullptr);
    int ItemIndex() const;                 // -1 when no entry is selected
    void SetItemIndex(int index);          // silent
    QString ItemText(int index) const;     // empty for -1 or a missing position
    QString Text() const;                  // what the box shows
    Event OnClick;
    Event OnChange;

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class CtlComboEdit;
    bool complete(const QString &typed);   // true when an entry took the keystroke
    void userEdited();
    void step(int delta);
    void picked(int index);

    bool m_noEntry = false;                // the text is typed, no entry selected
};

// Spin edit: an edit with up and down buttons.
class CtlSpinEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int minValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int maxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int value READ Value WRITE SetValue)
public:
    explicit CtlSpinEdit(QWidget *parent = nullptr);
    QString Text() const;                  // as typed
    int Value() const;                     // the text as an integer, unclamped; MinValue when no integer
    void SetValue(int value);              // clamped, written as decimal text; change only when the text differs;
                                           // ignored while the change of a typed text is handled
    int MinValue() const;
    int MaxValue() const;
    int Increment() const;
    void SetMinValue(int v);
    void SetMaxValue(int v);
    void SetIncrement(int v);
    QLineEdit *editor() const;
    QToolButton *upButton() const;
    QToolButton *downButton() const;
    Event OnChange;
    Event OnClick;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class CtlSpinEditor;
    void stepBy(int direction);
    void clampBack();

    QLineEdit *m_editor;
    QToolButton *m_up;
    QToolButton *m_down;
    int m_min = 0;
    int m_max = 100;
    int m_increment = 1;
    bool m_quiet = false;  // SetValue raises change itself
    bool m_typing = false; // the change of a text typed or pasted is being handled
};

// Track bar: change after every movement, position already updated.
class CtlTrackBar : public QSlider
{
    Q_OBJECT
public:
    explicit CtlTrackBar(QWidget *parent = nullptr);
    int Position() const;
    void SetPosition(int position);        // change when it moves
    Event OnChange;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void notifyMoved();

    bool m_moved = false;    // an action ran since the last notification
    bool m_tracking = false; // a mouse movement is under way
};

// The log: lines appended at the end, each as a line of its own. It starts
// with one empty line.
class CtlMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CtlMemo(QWidget *parent = nullptr);
    void Append(const QString &line);
    void Append(const QStringList &lines); // one batch, one update
    void Clear();
    QString Text() const;                  // the whole text, lines ended by "\n"
    QStringList Lines() const;             // a last line break starts no line

private:
    void insertAtEnd(const QString &text);
};

// Bar gauge with its percentage. SetMaxValue below MinValue throws AppError
// "Value must be between %d and %d" (MinValue + 1, 2147483647).
class CtlGauge : public QWidget
{
    Q_OBJECT
public:
    explicit CtlGauge(QWidget *parent = nullptr);
    int MinValue() const;
    int MaxValue() const;
    void SetMaxValue(int value);
    int Progress() const;
    void SetProgress(int value);
    int PercentDone() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_progress = 0;
};

// Page control: the sheet with a given index shown.
class CtlPageControl : public QTabWidget
{
    Q_OBJECT
public:
    explicit CtlPageControl(QWidget *parent = nullptr);
    int ActivePageIndex() const;
    void SetActivePageIndex(int index);
};
