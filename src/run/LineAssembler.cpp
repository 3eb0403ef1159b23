#include "run/LineAssembler.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>

// A key with its search prepared once: it is looked for again on every line
// that holds it.
struct LineAssembler::Key
{
    explicit Key(const QByteArray &text)
        : text(text)
        , searcher(this->text.constData(), this->text.constData() + this->text.size())
    {
    }
    Key(const Key &other) : Key(other.text) {}
    // The first place of the key in [from, to), or nullptr.
    const char *find(const char *from, const char *to) const
    {
        const char *at = searcher(from, to).first;
        return at == to ? nullptr : at;
    }
    QByteArray text;
    std::boyer_moore_horspool_searcher<const char *> searcher;
};

LineAssembler::LineAssembler(const QList<QByteArray> &keys)
{
    Q_ASSERT(keys.size() <= 32);
    m_keys.reserve(keys.size());
    for (const QByteArray &k : keys) {
        Q_ASSERT(!k.isEmpty() && !k.contains('\n') && !k.contains('\r'));
        m_keys.emplace_back(k);
        m_longestKey = std::max(m_longestKey, int(k.size()));
    }
}

LineAssembler::~LineAssembler() = default;

void LineAssembler::feed(const char *p, qsizetype n)
{
    if (n <= 0)
        return;
    if (keyed())
        feedKeyed(p, n);
    else
        feedLines(p, n);
}

void LineAssembler::feedLines(const char *p, qsizetype n)
{
    qsizetype i = 0;
    if (m_skipLeadingLf) {
        if (p[0] == '\n')
            i = 1;
        m_skipLeadingLf = false;
    }
    qsizetype start = i;
    // The next CR and the next LF, each looked for again only once passed.
    const auto next = [&](char c) { return static_cast<const char *>(std::memchr(p + i, c, n - i)); };
    const char *cr = next('\r');
    const char *lf = next('\n');
    while (i < n) {
        if (cr && cr < p + i)
            cr = next('\r');
        if (lf && lf < p + i)
            lf = next('\n');
        const char *brk = !lf ? cr : !cr ? lf : std::min(lf, cr);
        if (!brk)
            break;
        i = brk - p;
        if (m_partial.isEmpty()) {
            m_lines.append(QString::fromUtf8(p + start, i - start));
        } else {
            m_partial.append(p + start, i - start);
            m_lines.append(QString::fromUtf8(m_partial));
            m_partial.clear();
        }
        if (*brk == '\r') {
            if (i + 1 < n) {
                if (p[i + 1] == '\n')
                    ++i;
            } else {
                m_skipLeadingLf = true; // the LF of a CR LF may come with the next read
            }
        }
        start = ++i;
    }
    if (start < n)
        m_partial.append(p + start, n - start);
}

void LineAssembler::emitKeys(unsigned keys)
{
    if (!keys)
        return;
    if (!m_runs.isEmpty() && m_runs.last().keys == keys)
        ++m_runs.last().lines;
    else
        m_runs.append({keys, 1});
}

// Only lines that hold a key matter here, so an empty line between CR and LF
// changes nothing: both are simply breaks. Each key's next place in the read
// is looked for once and again only when passed, so the bytes between the
// keys are never looked at one line at a time.
void LineAssembler::feedKeyed(const char *p, qsizetype n)
{
    const char *const end = p + n;
    const int nkeys = int(m_keys.size());

    // A key that began in the last read and ends in this one. The line's
    // first bytes here are enough: a key holds no break.
    if (!m_partial.isEmpty()) {
        const qsizetype head = std::min<qsizetype>(n, m_longestKey - 1);
        QByteArray joint = m_partial;
        for (qsizetype j = 0; j < head && p[j] != '\n' && p[j] != '\r'; ++j)
            joint.append(p[j]);
        for (int k = 0; k < nkeys; ++k)
            if (m_keys[k].find(joint.constBegin(), joint.constEnd()))
                m_lineKeys |= 1u << k;
    }

    const char *pos = p; // start of the current line's part in this read
    const char *cr = static_cast<const char *>(std::memchr(p, '\r', n));
    const auto nextBreak = [&](const char *from) -> const char * {
        if (cr && cr < from)
            cr = static_cast<const char *>(std::memchr(from, '\r', end - from));
        const char *lf = static_cast<const char *>(std::memchr(from, '\n', end - from));
        return !lf ? cr : !cr ? lf : std::min(lf, cr);
    };
    const auto lastBreakBefore = [&](const char *from, const char *to) -> const char * {
        const char *lf = static_cast<const char *>(memrchr(from, '\n', to - from));
        if (cr && cr < from)
            cr = static_cast<const char *>(std::memchr(from, '\r', end - from));
        const char *r = cr && cr < to ? static_cast<const char *>(memrchr(from, '\r', to - from)) : nullptr;
        return !lf ? r : !r ? lf : std::max(lf, r);
    };

    // Next place of each key at or after `pos`; nullptr when none is left.
    const char *at[32];
    for (int k = 0; k < nkeys; ++k)
        at[k] = m_keys[k].find(pos, end);

    bool newLine = false; // pos is past a break of this read
    for (;;) {
        const char *hit = nullptr;
        for (int k = 0; k < nkeys; ++k)
            if (at[k] && (!hit || at[k] < hit))
                hit = at[k];
        if (!hit) {
            // No key in the rest: the current line ends at the next break,
            // if any, and the whole lines after it hold none.
            const char *brk = nextBreak(pos);
            if (!brk)
                break;
            emitKeys(m_lineKeys);
            m_lineKeys = 0;
            pos = lastBreakBefore(brk, end) + 1;
            newLine = true;
            break;
        }
        // The hit may lie lines ahead: then the current line ends before it.
        if (pos < hit) {
            if (const char *before = lastBreakBefore(pos, hit)) {
                emitKeys(m_lineKeys);
                m_lineKeys = 0;
                pos = before + 1;
                newLine = true;
            }
        }
        // Every key of the hit's line, and each one's next place after it.
        const char *brk = nextBreak(hit);
        for (int k = 0; k < nkeys; ++k) {
            if (at[k] && (!brk || at[k] < brk)) {
                m_lineKeys |= 1u << k;
                at[k] = brk ? m_keys[k].find(brk + 1, end) : nullptr;
            }
        }
        if (!brk)
            break;
        emitKeys(m_lineKeys);
        m_lineKeys = 0;
        pos = brk + 1;
        newLine = true;
    }

    // The unfinished line's last bytes, for a key that goes on in the next read.
    if (newLine)
        m_partial.clear();
    const qsizetype keep = m_longestKey - 1;
    const qsizetype here = end - pos;
    if (here >= keep) {
        m_partial = QByteArray(end - keep, keep);
    } else {
        m_partial.append(pos, here);
        if (m_partial.size() > keep)
            m_partial.remove(0, m_partial.size() - keep);
    }
}

void LineAssembler::finish()
{
    if (keyed()) {
        emitKeys(m_lineKeys);
        m_lineKeys = 0;
    } else if (!m_partial.isEmpty()) {
        m_lines.append(QString::fromUtf8(m_partial));
    }
    m_partial.clear();
    m_skipLeadingLf = false;
}

QStringList LineAssembler::takeLines()
{
    return std::exchange(m_lines, {});
}

KeyRuns LineAssembler::takeKeyRuns()
{
    return std::exchange(m_runs, {});
}
