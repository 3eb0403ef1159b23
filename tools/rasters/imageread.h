#pragma once
// Page images read whole or not at all. A scan cut short by a scanner or a copy
// that stopped half-way decodes in most libraries to a page whose lower part is
// grey or white, with at most a warning on the side: here it is refused, with the
// library's own words for what is wrong.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <variant>

namespace morvex {

// A page as it will be held once read, known from its file's header alone.
struct PageShape {
    QSize size;
    QImage::Format format = QImage::Format_ARGB32;
};

// Every page of the file (a TIFF may hold several), or why its header cannot be read.
std::variant<QList<PageShape>, QString> pageShapes(const QString &path);

// Page `index` of the file, whole, turned as its orientation tag says; or why not.
std::variant<QImage, QString> readPage(const QString &path, int index);

} // namespace morvex
