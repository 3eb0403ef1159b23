#pragma once
// A one-page DjVu file put together in-process from the chunks the coders wrote:
// four helper processes a page fewer than djvuextract and djvumake. The IFF
// framing and the INFO and INCL chunks follow the DjVu v3 format description that
// libdjvulibre-dev ships among its documents.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace morvex {

struct Chunk {
    QByteArray id; // four characters
    QByteArray data;
};

// The chunks of a single-page DjVu file (FORM:DJVU) in their order; nothing when the
// file cannot be read or is not one page, and `why`, when given, says which.
std::optional<QList<Chunk>> readPageChunks(const QString &path, QString *why = nullptr);

// The INFO chunk of a page of `width` x `height` pixels at `dpi`, upright.
Chunk pageInfo(int width, int height, int dpi);

// `why`, when given, gets the system's reason for a failure.
bool writeDjvuPage(const QString &path, const QList<Chunk> &chunks, QString *why = nullptr);
// A file pages include (FORM:DJVI), such as a shape dictionary they share.
bool writeDjvuInclude(const QString &path, const QList<Chunk> &chunks, QString *why = nullptr);

} // namespace morvex
