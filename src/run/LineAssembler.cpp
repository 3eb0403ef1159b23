#include "run/LineAssembler.h"

#include <QString>

namespace {

// Splits text that ends with a line break (or is empty) into its lines.
void splitCompleteLines(const QByteArray &bytes, QStringList &out)
{
    // Line breaks are ASCII, so decoding the whole block at once gives the
    // same text as decoding line by line; invalid bytes become U+FFFD.
    const QString text = QString::fromLocal8Bit(bytes);
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c != u'\n' && c != u'\r')
            continue;
        out.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && p[i + 1].unicode() == u'\n')
            ++i;
        start = i + 1;
    }
}

qsizetype lastBreak(const QByteArray &bytes)
{
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        if (bytes[i] == '\n' || bytes[i] == '\r')
            return i;
    return -1;
}

} // namespace

QStringList LineAssembler::feed(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype from = 0;
    if (m_skipLeadingLf && !bytes.isEmpty()) {
        if (bytes[0] == '\n')
            from = 1;
        m_skipLeadingLf = false;
    }
    const qsizetype end = lastBreak(bytes);
    if (end < from) {
        m_partial.append(bytes.constData() + from, bytes.size() - from);
        return lines;
    }
    QByteArray complete;
    if (m_partial.isEmpty() && from == 0) {
        complete = bytes.left(end + 1);
    } else {
        complete = m_partial;
        complete.append(bytes.constData() + from, end + 1 - from);
    }
    m_partial = bytes.mid(end + 1);
    // A CR at the very end may be the first half of a CR LF.
    m_skipLeadingLf = bytes[end] == '\r';
    splitCompleteLines(complete, lines);
    return lines;
}

QStringList LineAssembler::finish()
{
    QStringList lines;
    if (!m_partial.isEmpty())
        lines.append(QString::fromLocal8Bit(m_partial));
    m_partial.clear();
    m_skipLeadingLf = false;
    return lines;
}
