#include "run/LineAssembler.h"

#include <QString>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A key, looked for 16 places at a time by its first and its last byte,
// which seldom meet at the right distance by chance; only then are the
// bytes between compared.
struct LineAssembler::Key
{
    explicit Key(const QByteArray &text) : text(text) {}
    // The first place of the key in [from, to), or nullptr.
    const char *find(const char *from, const char *to) const
    {
        const qsizetype m = text.size();
        const char *const k = text.constData();
        if (to - from < m)
            return nullptr;
        if (m == 1)
            return static_cast<const char *>(std::memchr(from, k[0], to - from));
        const char *const lastStart = to - m;
        const char *p = from;
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(k[0]);
        const __m128i last = _mm_set1_epi8(k[m - 1]);
        for (; p + 16 <= lastStart + 1; p += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + m - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int at = __builtin_ctz(mask);
                if (std::memcmp(p + at + 1, k + 1, m - 2) == 0)
                    return p + at;
                mask &= mask - 1;
            }
        }
#endif
        for (; p <= lastStart; ++p)
            if (p[0] == k[0] && p[m - 1] == k[m - 1] && std::memcmp(p + 1, k + 1, m - 2) == 0)
                return p;
        return nullptr;
    }
    QByteArray text;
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

void LineAssembler::setFilter(const QList<QByteArray> &texts)
{
    m_filter.clear();
    for (const QByteArray &t : texts)
        m_filter.emplace_back(t);
}

bool LineAssembler::wanted(const char *p, qsizetype n) const
{
    if (m_filter.empty())
        return true;
    for (const Key &k : m_filter)
        if (k.find(p, p + n))
            return true;
    return false;
}

void LineAssembler::take(const char *p, qsizetype n)
{
    if (wanted(p, n))
        m_lines.append(QString::fromUtf8(p, n));
}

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
            take(p + start, i - start);
        } else {
            m_partial.append(p + start, i - start);
            take(m_partial.constData(), m_partial.size());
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
    if (m_run.keys == keys) {
        ++m_run.lines;
        return;
    }
    if (m_run.lines)
        m_runs.append(m_run);
    m_run = {keys, 1};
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
        const char *brk = nextBreak(pos);
        if (brk && brk < hit) {
            emitKeys(m_lineKeys);
            m_lineKeys = 0;
            pos = lastBreakBefore(brk, hit) + 1;
            newLine = true;
            brk = nextBreak(hit);
        }
        // Every key of the hit's line, and each one's next place after it.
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
        take(m_partial.constData(), m_partial.size());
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
    if (m_run.lines)
        m_runs.append(m_run);
    m_run = {};
    return std::exchange(m_runs, {});
}
