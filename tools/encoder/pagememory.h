#pragma once
// What a page costs in memory while the encoder codes it, worked out from its
// header before a byte of it is allocated, and what a page may cost.

#include "imageread.h"

#include <QString>
#include <optional>

namespace morvex {

// DjVu stores a page's width and height in 16 bits, and its coders take no more.
inline constexpr int kMaxPageSide = 32767;

// What one page holds at its peak: the image as read (twice for a negative), a
// 32-bit copy of it when it is read in another format, the planes and layers that
// preparePage keeps at once (six bytes a pixel: luminance, mask, widened mask, the
// background layer and its copy while its borders are sharpened, with room for the
// ink runs), or, for a page coded as one photo, the image while c44 holds its own
// planes and wavelet coefficients (about seventeen bytes a pixel, measured).
qint64 pageWorkingBytes(const PageShape &shape, bool negative, bool wholePhoto);

// What one page may take: MORVEX_MEMORY_LIMIT megabytes when set, else three
// quarters of the machine's memory (the rest for the system and the other pages'
// coders), and never more than the process's address-space or data limits leave.
qint64 pageMemoryBound();

// Why a page cannot be coded, or nothing: a side over kMaxPageSide, or more memory
// than `bound`.
std::optional<QString> pageTooLarge(QSize size, qint64 workingBytes, qint64 bound);

} // namespace morvex
