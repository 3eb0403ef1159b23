#pragma once
// Scanned pages read straight through libtiff: Qt's TIFF reader turns every page
// into 32-bit RGBA first, over half of what preparing a colour page costs. Deflate
// strips are inflated here as TIFF 6.0 and Adobe's Deflate technical note lay
// them out (a zlib stream a strip).

#include "imageread.h"

#include <QImage>
#include <QString>

#include <variant>

namespace morvex {

// Page `index` of a TIFF file laid out the common way (strips, top-left origin,
// 8-bit grey or RGB, or 1-bit), with its resolution; a null image for any other
// layout, which is then QImageReader's to read. A damaged file gives a null image
// too, and `damage` gets libtiff's reason.
QImage readTiffPage(const QString &path, int index, QString *damage = nullptr);

// Every page's size and the format it is read into, from the directories alone.
std::variant<QList<PageShape>, QString> tiffPageShapes(const QString &path);

} // namespace morvex
