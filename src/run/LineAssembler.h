#pragma once

#include <QByteArray>
#include <QStringList>

// Turns the bytes of a pipe, as they arrive in reads of any size, into text
// lines. A line is decoded only once its end is known, so a line, or one
// character of it, that comes in two reads is never broken. Lines end at CR,
// LF or CR LF; the break itself is not part of the line.
class LineAssembler
{
public:
    // The lines that this read completes, in order; the rest waits.
    QStringList feed(const QByteArray &bytes);
    // At the end of the stream: the last line, when it had no line break.
    QStringList finish();

    // Bytes held back for a line that is not complete yet.
    qsizetype pending() const { return m_partial.size(); }

private:
    QByteArray m_partial;
    bool m_skipLeadingLf = false; // the previous read ended in CR: an LF now completes CR LF
};
