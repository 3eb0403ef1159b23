#pragma once
// The little-endian TIFF pieces both of the suite's TIFF writers lay down.

#include <QByteArray>
#include <QtEndian>

#include <vector>

namespace morvex::tiff {

struct Entry {
    quint16 tag, type;
    quint32 count, value; // the value, or where values longer than 4 bytes are
};

inline void put16(QByteArray &b, quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); }
inline void put32(QByteArray &b, quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); }

// Appends a directory of `entries` and its link to the next one (0, none);
// returns where that link sits in `b`.
inline qsizetype putDirectory(QByteArray &b, const std::vector<Entry> &entries)
{
    put16(b, quint16(entries.size()));
    for (const Entry &e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        if (e.type == 3 && e.count == 1) { // a SHORT sits left-justified in the field
            put16(b, quint16(e.value));
            put16(b, 0);
        } else {
            put32(b, e.value);
        }
    }
    const qsizetype linkAt = b.size();
    put32(b, 0);
    return linkAt;
}

} // namespace morvex::tiff
