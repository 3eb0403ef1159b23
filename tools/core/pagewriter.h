#pragma once
// A decoded page written in one of the decoder's raster formats.

#include <QImage>
#include <QString>

namespace morvex {

// Raw PNM from the page's own pixels: P4 for 1-bit, P5 for grey, P6 otherwise.
// Written row by row, so no second copy of the page is held.
bool writePnmImage(const QString &path, const QImage &image);

// `format`: tif jpg bmp pnm ppm pgm pbm. The image already has the pixel kind the
// format asks for (see transformPage); the resolution travels with it.
bool writePage(const QImage &image, const QString &path, const QString &format);

} // namespace morvex
