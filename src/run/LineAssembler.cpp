#include "run/LineAssembler.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// A line is decoded on its own: small strings, no big temporary text.
// Invalid bytes become U+FFFD.
QString decoded(const char *p, qsizetype n)
{
    return QString::fromLocal8Bit(QByteArrayView(p, n));
}

} // namespace

void LineAssembler::setKeys(const QList<QByteArray> &keys)
{
    Q_ASSERT(keys.size() < 16);
    m_keys = keys;
    m_keyLines.clear();
    if (keys.isEmpty())
        return;
    for (qsizetype set = 0; set < (qsizetype(1) << keys.size()); ++set) {
        QStringList held;
        for (qsizetype k = 0; k < keys.size(); ++k)
            if (set & (qsizetype(1) << k))
                held << QString::fromLatin1(keys[k]);
        m_keyLines << held.join(QLatin1Char('\t'));
    }
}

void LineAssembler::take(const char *p, qsizetype n, QStringList &lines) const
{
    if (m_keys.isEmpty()) {
        lines.append(decoded(p, n));
        return;
    }
    const QByteArrayView line(p, n);
    qsizetype set = 0;
    for (qsizetype k = 0; k < m_keys.size(); ++k)
        if (line.contains(m_keys[k]))
            set |= qsizetype(1) << k;
    if (set)
        lines.append(m_keyLines[set]); // shared, not copied
}

QStringList LineAssembler::feed(const QByteArray &bytes)
{
    QStringList lines;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    if (m_skipLeadingLf && n > 0) {
        if (p[0] == '\n')
            i = 1;
        m_skipLeadingLf = false;
    }
    qsizetype start = i;
    // The next CR and the next LF, each looked for again only once passed.
    const auto next = [&](char c) {
        return static_cast<const char *>(std::memchr(p + i, c, n - i));
    };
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
        const char c = *brk;
        if (m_partial.isEmpty()) {
            take(p + start, i - start, lines);
        } else {
            m_partial.append(p + start, i - start);
            take(m_partial.constData(), m_partial.size(), lines);
            m_partial.clear();
        }
        if (c == '\r') {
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
    return lines;
}

QStringList LineAssembler::finish()
{
    QStringList lines;
    if (!m_partial.isEmpty())
        take(m_partial.constData(), m_partial.size(), lines);
    m_partial.clear();
    m_skipLeadingLf = false;
    return lines;
}
