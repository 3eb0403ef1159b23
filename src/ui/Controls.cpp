// Placeholder bodies so the window links; the event rules are not in yet.
#include "ui/Controls.h"

#include "app/AppError.h"

#include <QPainter>
#include <QToolButton>

CtlButton::CtlButton(QWidget *parent) : QPushButton(parent) {}

CtlEdit::CtlEdit(QWidget *parent) : QLineEdit(parent) {}
QString CtlEdit::Text() const { return text(); }
void CtlEdit::SetText(const QString &t) { setText(t); }

CtlCheckBox::CtlCheckBox(QWidget *parent) : QCheckBox(parent) {}
bool CtlCheckBox::Checked() const { return isChecked(); }
void CtlCheckBox::SetChecked(bool c) { setChecked(c); }

CtlRadioButton::CtlRadioButton(QWidget *parent) : QRadioButton(parent) {}
bool CtlRadioButton::Checked() const { return isChecked(); }
void CtlRadioButton::SetChecked(bool c) { setChecked(c); }

CtlLabel::CtlLabel(QWidget *parent) : QLabel(parent) {}
QString CtlLabel::Caption() const { return text(); }
void CtlLabel::SetCaption(const QString &c) { setText(c); }

CtlGroupBox::CtlGroupBox(QWidget *parent) : QGroupBox(parent) {}
QString CtlGroupBox::Caption() const { return title(); }
bool CtlGroupBox::AutoDrag() const { return false; }
void CtlGroupBox::SetAutoDrag(bool) {}

CtlComboBox::CtlComboBox(QWidget *parent) : QComboBox(parent) {}
int CtlComboBox::ItemIndex() const { return currentIndex(); }
QString CtlComboBox::ItemText(int i) const { return itemText(i); }
QString CtlComboBox::Text() const { return currentText(); }

CtlSpinEdit::CtlSpinEdit(QWidget *parent) : QWidget(parent) {}
QString CtlSpinEdit::Text() const { return {}; }
int CtlSpinEdit::Value() const { return 0; }
void CtlSpinEdit::SetValue(int) {}
int CtlSpinEdit::MinValue() const { return 0; }
int CtlSpinEdit::MaxValue() const { return 0; }
int CtlSpinEdit::Increment() const { return 1; }
void CtlSpinEdit::SetMinValue(int) {}
void CtlSpinEdit::SetMaxValue(int) {}
void CtlSpinEdit::SetIncrement(int) {}
QLineEdit *CtlSpinEdit::editor() const { return nullptr; }
QToolButton *CtlSpinEdit::upButton() const { return nullptr; }
QToolButton *CtlSpinEdit::downButton() const { return nullptr; }

CtlTrackBar::CtlTrackBar(QWidget *parent) : QSlider(parent) {}
int CtlTrackBar::Position() const { return value(); }
void CtlTrackBar::SetPosition(int p) { setValue(p); }

CtlMemo::CtlMemo(QWidget *parent) : QPlainTextEdit(parent) {}
void CtlMemo::Append(const QString &line) { appendPlainText(line); }
void CtlMemo::Append(const QStringList &lines) { appendPlainText(lines.join('\n')); }
void CtlMemo::Clear() { clear(); }
QString CtlMemo::Text() const { return toPlainText(); }
QStringList CtlMemo::Lines() const { return toPlainText().split('\n'); }

CtlGauge::CtlGauge(QWidget *parent) : QWidget(parent) {}
int CtlGauge::MinValue() const { return m_min; }
int CtlGauge::MaxValue() const { return m_max; }
void CtlGauge::SetMaxValue(int v) { m_max = v; }
int CtlGauge::Progress() const { return m_progress; }
void CtlGauge::SetProgress(int v) { m_progress = v; }
int CtlGauge::PercentDone() const { return 0; }
void CtlGauge::paintEvent(QPaintEvent *) {}

CtlPageControl::CtlPageControl(QWidget *parent) : QTabWidget(parent) {}
int CtlPageControl::ActivePageIndex() const { return currentIndex(); }
void CtlPageControl::SetActivePageIndex(int i) { setCurrentIndex(i); }
