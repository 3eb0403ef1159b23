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

    // For a reader that only asks which of some ASCII keys a line holds:
    // lines that hold none are passed over, and a line that holds some comes
    // back as those keys, in key order, joined by a tab (which no key holds).
    // Containment of every key is kept, and a chatty tool costs neither a
    // decoding nor an allocation a line. In UTF-8 an ASCII text is in the
    // bytes exactly when it is in the decoded line, so nothing is lost.
    void setKeys(const QList<QByteArray> &keys);

    // Bytes held back for a line that is not complete yet.
    qsizetype pending() const { return m_partial.size(); }

private:
    void take(const char *p, qsizetype n, QStringList &lines) const;

    QList<QByteArray> m_keys;
    QStringList m_keyLines; // by the bit set of the keys a line holds
    QByteArray m_partial;
    bool m_skipLeadingLf = false; // the previous read ended in CR: an LF now completes CR LF
};
