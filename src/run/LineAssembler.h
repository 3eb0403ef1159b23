#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <vector>

// Lines in a row that hold the same keys, by a bit set of the keys' indexes.
struct KeyRun
{
    unsigned keys = 0;
    qint64 lines = 0;
    friend bool operator==(const KeyRun &, const KeyRun &) = default;
};
using KeyRuns = QList<KeyRun>;

// Turns the bytes of a pipe, as they arrive in reads of any size, into text
// lines. A line is decoded only once its end is known, so a line, or one
// character of it, that comes in two reads is never broken. Lines end at CR,
// LF or CR LF; the break itself is not part of the line. Invalid bytes
// decode to U+FFFD.
//
// With keys, for a reader that only asks which of some ASCII texts a line
// holds: no line is decoded, the keys are looked for over the whole read
// rather than line by line, lines that hold none are passed over unseen, and
// the others come back as runs of key sets. A key split between two reads is
// still found, and a line longer than any read costs no memory: all that is
// kept of it is its keys so far and its last few bytes.
class LineAssembler
{
public:
    explicit LineAssembler(const QList<QByteArray> &keys = {});
    // Without keys: only the lines that hold one of these ASCII texts are
    // decoded and kept; the others are passed over.
    void setFilter(const QList<QByteArray> &texts);
    ~LineAssembler();
    LineAssembler(const LineAssembler &) = delete;
    LineAssembler &operator=(const LineAssembler &) = delete;

    bool keyed() const { return !m_keys.empty(); }

    // One read; the lines it completes wait for take...().
    void feed(const char *p, qsizetype n);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // At the end of the stream: the last line, when it had no line break.
    void finish();

    // The lines completed since the last call (without keys).
    QStringList takeLines();
    // The runs of lines holding keys completed since the last call (with keys).
    KeyRuns takeKeyRuns();

    // Bytes held back for a line that is not complete yet.
    qsizetype pending() const { return m_partial.size(); }

private:
    struct Key;
    void feedLines(const char *p, qsizetype n);
    void feedKeyed(const char *p, qsizetype n);
    void emitKeys(unsigned keys);
    bool wanted(const char *p, qsizetype n) const;
    void take(const char *p, qsizetype n);

    std::vector<Key> m_keys;
    std::vector<Key> m_filter;
    int m_longestKey = 0;

    QStringList m_lines;
    KeyRuns m_runs;
    KeyRun m_run; // the last run, still growing
    // Without keys: the unfinished line. With keys: its last bytes, enough
    // to find a key that goes on in the next read.
    QByteArray m_partial;
    unsigned m_lineKeys = 0; // keys of the unfinished line found so far
    bool m_skipLeadingLf = false; // the previous read ended in CR: an LF now completes CR LF
};
