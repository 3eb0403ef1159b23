/*
 * Produces the input for each fuzz case by changing a seed file, driven only by a Random.
 * caseSeed() derives that Random's seed from the run seed, the target name and the case number, so
 * the same three values and the same seed files give the same bytes. mutate() stacks one or a few
 * mutateOnce() steps, and each step picks one of twelve kinds of change. Integer-field changes
 * pick an offset with fieldAt() and write it with putInt() in either byte order. Length changes
 * find IFF and JPEG length fields with lengthFields(). An optional list receives one readable line
 * per change.
 */
#include "mutator.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>

namespace fuzz {

// Adds a fixed increment to the state, then scrambles the sum with shifts and multiplies; each
// output depends only on the state, so one seed fixes the whole sequence.
uint64_t Random::next()
{
    uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t caseSeed(uint64_t runSeed, const QString &target, qint64 index)
{
    // A hash, not qHash: Qt seeds that one afresh in every process.
    const QByteArray digest = QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha1);
    // The first eight bytes of the target name's SHA-1 digest, read high byte first.
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i)
        t = (t << 8) | uint8_t(digest[i]);
    Random mix(runSeed ^ t);
    // The first output is discarded. Because the multiplier is odd, multiplying is one-to-one on
    // 64-bit values, so different case numbers always get different seeds within a run and target.
    mix.next();
    return mix.next() ^ uint64_t(index) * 0xd1342543de82ef95ull;
}

namespace {

// Values that sit on the edges readers test against: zero, one, the signed and
// unsigned limits, and a power of two past a small field's range.
constexpr std::array<uint32_t, 6> kBoundary8 = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
constexpr std::array<uint32_t, 8> kBoundary16 = {0x0000, 0x0001, 0x00ff, 0x0100, 0x7fff, 0x8000, 0xfffe, 0xffff};
constexpr std::array<uint32_t, 9> kBoundary32 = {0x00000000, 0x00000001, 0x0000ffff, 0x00010000, 0x7fffffff,
                                                 0x80000000, 0xfffffffe, 0xffffffff, 0x40000000};

// Writes the low `bytes` bytes of value at `at`, in place; callers keep at + bytes within data.
// For example, 0x1234 in two bytes is 12 34 big-endian and 34 12 little-endian.
void putInt(QByteArray &data, qsizetype at, uint32_t value, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        data[at + i] = char(uint8_t(value >> shift));
    }
}

// Reverse of putInt: reads `bytes` bytes at `at` in the given order into the low end of the
// result.
uint32_t getInt(const QByteArray &data, qsizetype at, int bytes, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        v |= uint32_t(uint8_t(data[at + i])) << shift;
    }
    return v;
}

// A place for a field of `bytes` bytes; often on its own alignment, as TIFF's and
// BMP's fields are.
qsizetype fieldAt(const QByteArray &data, int bytes, Random &random)
{
    // The offset runs from 0 to size - bytes, so the field always fits; mutateOnce guarantees at
    // least 8 bytes.
    qsizetype at = qsizetype(random.below(uint64_t(data.size() - bytes + 1)));
    // Half the time the offset is rounded down to a multiple of the field size, so offset 7 for a
    // 4-byte field becomes 4.
    if (random.chance(50))
        at -= at % bytes;
    return at;
}

// Letters, digits and space: the characters accepted in a four-letter chunk id.
bool isIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

// Where a length follows a header: an IFF chunk (four id letters, a 32-bit
// big-endian length, as DjVu's) or a JPEG segment (0xff, a marker, a 16-bit length).
struct LengthField {
    qsizetype at;
    int bytes;
};

QList<LengthField> lengthFields(const QByteArray &data)
{
    QList<LengthField> found;
    // Requiring i + 8 <= size keeps both an id with its 4-byte length and a marker with its 2-byte
    // length inside the data.
    for (qsizetype i = 0; i + 8 <= data.size(); ++i) {
        // An id may not start with a space. Every matching position counts, so plain text in a
        // file yields many candidates.
        if (data[i] != ' ' && isIdChar(data[i]) && isIdChar(data[i + 1]) && isIdChar(data[i + 2]) && isIdChar(data[i + 3]))
            found.append({i + 4, 4});
        const uint8_t m = uint8_t(data[i + 1]);
        // JPEG markers from 0xc0 up carry a length, except SOI, EOI and RST0 to RST7; 0xff is only
        // fill.
        if (uint8_t(data[i]) == 0xff && m >= 0xc0 && m != 0xd8 && m != 0xd9 && m != 0xff && !(m >= 0xd0 && m <= 0xd7))
            found.append({i + 2, 2});
    }
    return found;
}

QString hex(uint32_t v) { return QStringLiteral("0x%1").arg(v, 0, 16); }

void mutateOnce(QByteArray &data, const QList<QByteArray> &others, Random &random, QStringList *applied)
{
    // Records a change only when the caller passed a list.
    auto say = [&](const QString &what) {
        if (applied)
            applied->append(what);
    };
    // With no others, the data grows from a prefix of itself, of any length from zero to its whole
    // size.
    if (data.size() < 8) { // too little to change in place: grow it from another file
        const QByteArray &other = others.isEmpty() ? data : others[qsizetype(random.below(uint64_t(others.size())))];
        data += other.left(qsizetype(random.below(uint64_t(other.size()) + 1)));
        say(QStringLiteral("grown to %1").arg(data.size()));
        // Data that is still under 8 bytes gets no further change; empty data with no others stays
        // empty.
        if (data.size() < 8)
            return;
    }
    const qsizetype size = data.size();
    // Twelve outcomes: cases 0 to 10 below, and 11 handled by default.
    switch (random.below(12)) {
    case 0: {
        const qsizetype at = qsizetype(random.below(uint64_t(size)));
        const int bit = int(random.below(8));
        // Flips exactly one bit of one byte.
        data[at] = char(data[at] ^ (1 << bit));
        say(QStringLiteral("bit %1 of byte %2 flipped").arg(bit).arg(at));
        break;
    }
    case 1: {
        const qsizetype at = qsizetype(random.below(uint64_t(size)));
        // Half the time a boundary byte, otherwise any byte value.
        const uint32_t v = random.chance(50) ? kBoundary8[random.below(kBoundary8.size())] : uint32_t(random.below(256));
        data[at] = char(v);
        say(QStringLiteral("byte %1 set to %2").arg(at).arg(hex(v)));
        break;
    }
    case 2: {
        const qsizetype at = fieldAt(data, 2, random);
        const bool big = random.chance(50);
        const uint32_t v = kBoundary16[random.below(kBoundary16.size())];
        putInt(data, at, v, 2, big);
        say(QStringLiteral("16 bits at %1 set to %2 (%3)").arg(at).arg(hex(v), big ? "BE" : "LE"));
        break;
    }
    case 3: {
        const qsizetype at = fieldAt(data, 4, random);
        const bool big = random.chance(50);
        const uint32_t v = kBoundary32[random.below(kBoundary32.size())];
        putInt(data, at, v, 4, big);
        say(QStringLiteral("32 bits at %1 set to %2 (%3)").arg(at).arg(hex(v), big ? "BE" : "LE"));
        break;
    }
    case 4: {
        const int bytes = random.chance(50) ? 2 : 4;
        const qsizetype at = fieldAt(data, bytes, random);
        const bool big = random.chance(50);
        // A delta from -16 to 16 added with unsigned wraparound and cut to the field size: 0x0005
        // with delta -8 becomes 0xfffd in 16 bits.
        const int delta = int(random.below(33)) - 16;
        putInt(data, at, getInt(data, at, bytes, big) + uint32_t(delta), bytes, big);
        say(QStringLiteral("%1 bits at %2 moved by %3 (%4)").arg(8 * bytes).arg(at).arg(delta).arg(big ? "BE" : "LE"));
        break;
    }
    case 5: {
        // keep is below size, so the data always loses at least one byte and may become empty.
        const qsizetype keep = qsizetype(random.below(uint64_t(size)));
        data.truncate(keep);
        say(QStringLiteral("cut to %1 bytes").arg(keep));
        break;
    }
    case 6: {
        const qsizetype at = qsizetype(random.below(uint64_t(size)));
        // Between 1 and 64 bytes, clipped at the end of the data.
        const qsizetype n = std::min<qsizetype>(size - at, 1 + qsizetype(random.below(64)));
        data.remove(at, n);
        say(QStringLiteral("%1 bytes at %2 removed").arg(n).arg(at));
        break;
    }
    case 7: {
        const qsizetype from = qsizetype(random.below(uint64_t(size)));
        const qsizetype n = std::min<qsizetype>(size - from, 1 + qsizetype(random.below(128)));
        // The target may equal size, which appends the copy at the end.
        const qsizetype to = qsizetype(random.below(uint64_t(size) + 1));
        data.insert(to, data.mid(from, n));
        say(QStringLiteral("%1 bytes from %2 repeated at %3").arg(n).arg(from).arg(to));
        break;
    }
    case 8:
    case 9: {
        // With no other files to splice from, another change is drawn instead.
        if (others.isEmpty())
            return mutateOnce(data, others, random, applied);
        const QByteArray &other = others[qsizetype(random.below(uint64_t(others.size())))];
        // An empty other file leaves the data unchanged for this step.
        if (other.isEmpty())
            return;
        const qsizetype from = qsizetype(random.below(uint64_t(other.size())));
        const qsizetype n = std::min<qsizetype>(other.size() - from, 1 + qsizetype(random.below(512)));
        // Half the time at the same place, where files of one kind keep the same parts.
        const qsizetype to = random.chance(50) ? std::min(from, size) : qsizetype(random.below(uint64_t(size) + 1));
        // Inserting grows the data by n bytes; the overlay below keeps the size wherever the run
        // fits.
        if (random.chance(50)) {
            data.insert(to, other.mid(from, n));
            say(QStringLiteral("%1 bytes of another file inserted at %2").arg(n).arg(to));
        } else {
            // Only the bytes up to the end are replaced; any part of the run past the end extends
            // the data.
            data.replace(to, std::min(n, size - to), other.mid(from, n));
            say(QStringLiteral("%1 bytes of another file laid over %2").arg(n).arg(to));
        }
        break;
    }
    case 10: {
        const QList<LengthField> fields = lengthFields(data);
        // Data with no length field falls back to another kind of change.
        if (fields.isEmpty())
            return mutateOnce(data, others, random, applied);
        const LengthField f = fields[qsizetype(random.below(uint64_t(fields.size())))];
        uint32_t v;
        if (random.chance(50)) {
            v = f.bytes == 4 ? kBoundary32[random.below(kBoundary32.size())] : kBoundary16[random.below(kBoundary16.size())];
        } else {
            // Nudges the current big-endian value by -8 to 8.
            v = getInt(data, f.at, f.bytes, true) + uint32_t(int(random.below(17)) - 8);
        }
        // Always written big-endian, the order both IFF chunk lengths and JPEG segment lengths
        // use.
        putInt(data, f.at, v, f.bytes, true);
        say(QStringLiteral("length at %1 set to %2").arg(f.at).arg(hex(v)));
        break;
    }
    default: {
        const qsizetype at = qsizetype(random.below(uint64_t(size)));
        const qsizetype n = std::min<qsizetype>(size - at, 1 + qsizetype(random.below(256)));
        // A run of 1 to 256 bytes, clipped at the end, is set all to zero or all to 0xff.
        const char fill = random.chance(50) ? '\0' : '\xff';
        data.replace(at, n, QByteArray(n, fill));
        say(QStringLiteral("%1 bytes at %2 set to %3").arg(n).arg(at).arg(fill ? "0xff" : "0"));
        break;
    }
    }
}

} // namespace

QByteArray mutate(const QByteArray &seed, const QList<QByteArray> &others, Random &random, QStringList *applied)
{
    QByteArray data = seed;
    // Mostly one or two changes: a single fault shows which check is missing.
    const int changes = random.chance(60) ? 1 : 2 + int(random.below(4));
    // Most cases get one change and the rest 2 to 5, with every change applied to the result of
    // the one before.
    for (int i = 0; i < changes; ++i)
        mutateOnce(data, others, random, applied);
    return data;
}

} // namespace fuzz
