#pragma once
// The raw files the coders read, and the TIFF files of the tests and benchmarks.

#include "plane.h"

#include <QImage>
#include <QList>
#include <QString>

namespace morvex {

// Raw PBM, PGM and PPM as netpbm's format pages describe them; `why`, when
// given, gets the system's reason for a failure.
bool writePbm(const QString &path, const Plane &mask, QString *why = nullptr);
// P5 for a grey image, P6 otherwise.
bool writePnm(const QString &path, const QImage &image, bool grey, QString *why = nullptr);

// A TIFF file with one page per image, Adobe Deflate. Mono images are written
// bilevel, Grayscale8 as grey, everything else as 8-bit RGB. `deflateLevel` 1 to 12.
bool writeTiff(const QString &path, const QList<QImage> &pages, int deflateLevel = 6);

} // namespace morvex
