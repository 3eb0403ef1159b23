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

    // When set, only lines that hold one of these byte strings are decoded
    // and returned; the others are passed over. Only for ASCII keys: in
    // UTF-8 an ASCII text is in the bytes exactly when it is in the decoded
    // line, so nothing is lost, and a chatty tool costs far less.
    void setKeys(const QList<QByteArray> &keys) { m_keys = keys; }

    // Bytes held back for a line that is not complete yet.
    qsizetype pending() const { return m_partial.size(); }

private:
    bool wanted(const char *p, qsizetype n) const;
    void take(const char *p, qsizetype n, QStringList &lines) const;

    QList<QByteArray> m_keys;
    QByteArray m_partial;
    bool m_skipLeadingLf = false; // the previous read ended in CR: an LF now completes CR LF
};
