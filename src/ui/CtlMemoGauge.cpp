// The log memo and the gauge.
#include "ui/Controls.h"

#include "job/AppError.h"

#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

// --- memo ---

CtlMemo::CtlMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    // A long log would keep every append on the undo stack.
    setUndoRedoEnabled(false);
    setPlainText(QStringLiteral("\n"));
}

void CtlMemo::insertAtEnd(const QString &text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // Like a typed line, the append leaves the caret after it and in view.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CtlMemo::Append(const QString &line)
{
    Append(QStringList{line});
}

void CtlMemo::Append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // The document always ends in a paragraph separator of its own; the one
    // before it is the text's last line break, if the text ends in one.
    QTextDocument *doc = document();
    const int n = doc->characterCount();
    const bool endsWithBreak = n == 1 || doc->characterAt(n - 2) == QChar::ParagraphSeparator;
    // After a line the user left open every appended line starts with a break
    // and the text no longer ends in one.
    if (endsWithBreak)
        insertAtEnd(lines.join(u'\n') + u'\n');
    else
        insertAtEnd(u'\n' + lines.join(u'\n'));
}

void CtlMemo::Clear() { clear(); }

QString CtlMemo::Text() const { return toPlainText(); }

QStringList CtlMemo::Lines() const
{
    QString text = toPlainText();
    if (text.isEmpty())
        return {};
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

// --- gauge ---

CtlGauge::CtlGauge(QWidget *parent) : QWidget(parent) {}

int CtlGauge::MinValue() const { return m_min; }
int CtlGauge::MaxValue() const { return m_max; }
int CtlGauge::Progress() const { return m_progress; }

void CtlGauge::SetMaxValue(int value)
{
    if (value == m_max)
        return;
    if (value < m_min)
        throw AppError(QStringLiteral("Value must be between %1 and %2").arg(qint64(m_min) + 1).arg(2147483647));
    m_max = value;
    if (m_progress > m_max)
        m_progress = m_max;
    update();
}

void CtlGauge::SetProgress(int value)
{
    value = std::clamp(value, m_min, m_max);
    if (value == m_progress)
        return;
    const int shown = PercentDone();
    m_progress = value;
    if (PercentDone() != shown)
        update();
}

int CtlGauge::PercentDone() const
{
    if (m_max == m_min)
        return 0;
    return int(std::trunc((double(m_progress) - m_min) * 100.0 / (double(m_max) - m_min)));
}

QSize CtlGauge::sizeHint() const { return {100, 17}; }

void CtlGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    const int pct = PercentDone();
    const QRect bar(inside.left(), inside.top(), inside.width() * pct / 100, inside.height());
    const QRect rest(bar.right() + 1, inside.top(), inside.width() - bar.width(), inside.height());

    p.fillRect(inside, Qt::white);
    p.fillRect(bar, QColor(128, 128, 0));
    p.setPen(Qt::black);
    p.drawRect(frame);

    // The text twice, each part clipped to the ground it stands on, so it reads over both.
    const QString text = QString::number(pct) + u'%';
    p.setClipRect(rest);
    p.setPen(Qt::black);
    p.drawText(inside, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inside, Qt::AlignCenter, text);
}
