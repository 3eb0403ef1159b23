/*
 * Reads and writes one-form DjVu files held whole in memory. readPageChunks splits a FORM:DJVU
 * file into its chunks, pageInfo builds a page's 10-byte INFO chunk, and both writers frame a
 * chunk list through writeForm. Each chunk is a 4-byte id, a 4-byte big-endian length and its
 * data, padded to an even length.
 */
#include "djvuchunks.h"
#include "suite.h"

#include <QFile>
#include <QtEndian>

namespace morvex {

std::optional<QList<Chunk>> readPageChunks(const QString &path, QString *why)
{
    auto failed = [why](const QString &reason) -> std::optional<QList<Chunk>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return failed(f.errorString());
    const QByteArray file = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return failed(f.errorString());
    // The header is "AT&T", "FORM", a 4-byte length and then the form type at byte 12.
    if (file.size() < 16 || !file.startsWith("AT&TFORM") || file.mid(12, 4) != "DJVU")
        return failed(QStringLiteral("not a one-page DjVu file"));
    // The form length counts from byte 12, so a length of 100 needs at least 112 bytes.
    const qint64 end = 12 + qint64(qFromBigEndian<quint32>(file.constData() + 8));
    if (end > file.size())
        return failed(QStringLiteral("cut short"));
    QList<Chunk> chunks;
    // Leftover bytes too few for a chunk header are ignored.
    for (qint64 at = 16; at + 8 <= end;) {
        const qint64 size = qFromBigEndian<quint32>(file.constData() + at + 4);
        if (at + 8 + size > end)
            return failed(QStringLiteral("cut short"));
        chunks.append({file.mid(at, 4), file.mid(at + 8, size)});
        // A 5-byte chunk moves the offset by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1); // chunks start at even offsets
    }
    return chunks;
}

Chunk pageInfo(int width, int height, int dpi)
{
    QByteArray d(10, '\0');
    qToBigEndian(quint16(width), d.data());
    qToBigEndian(quint16(height), d.data() + 2);
    d[4] = 24; // minor version, as DjVuLibre writes it
    d[5] = 0;
    qToLittleEndian(quint16(dpi), d.data() + 6); // the one little-endian field
    d[8] = 22; // gamma 2.2
    d[9] = 1;  // upright
    return {"INFO", d};
}

namespace {

bool writeForm(const QString &path, const char *type, const QList<Chunk> &chunks, QString *why)
{
    // The form's length covers its type as well as its chunks.
    QByteArray body(type);
    for (const Chunk &c : chunks) {
        char size[4];
        qToBigEndian(quint32(c.data.size()), size);
        body.append(c.id).append(size, 4).append(c.data);
        if (c.data.size() & 1)
            body.append('\0');
    }
    char size[4];
    qToBigEndian(quint32(body.size()), size);
    FileOut f(path);
    const bool written = f.write(QByteArray("AT&TFORM").append(size, 4)) && f.write(body);
    // close() runs even when a write failed, so the file is always released.
    if (f.close() && written)
        return true;
    if (why)
        *why = f.reason();
    return false;
}

} // namespace

bool writeDjvuPage(const QString &path, const QList<Chunk> &chunks, QString *why)
{
    return writeForm(path, "DJVU", chunks, why);
}

bool writeDjvuInclude(const QString &path, const QList<Chunk> &chunks, QString *why)
{
    return writeForm(path, "DJVI", chunks, why);
}

} // namespace morvex
