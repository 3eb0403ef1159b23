/*
 * Estimates a page's peak memory from its pixel size and format, and works out how much memory one
 * page may take. pageWorkingBytes and pageMemoryBound do not call each other; callers pass both
 * results, with the page's size, to pageTooLarge. The bound reads /proc/self/statm and the
 * resource limits anew on each call, so it shrinks as the process maps more.
 */
#include "pagememory.h"

#include <QFile>

#include <algorithm>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace morvex {

namespace {

constexpr qint64 kMegabyte = qint64(1) << 20;

// Bytes a pixel of an image in `format` takes.
double heldBytes(QImage::Format format)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    // A format with no known pixel size counts as four bytes; a one-bit format counts as an eighth
    // of a byte.
    return bits > 0 ? bits / 8.0 : 4;
}

// What the process already maps and writes, from /proc/self/statm: size and data, in pages.
std::pair<qint64, qint64> mappedBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    // An unreadable statm counts as nothing used, so the limits are then measured against zero.
    if (!statm.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    const qint64 page = sysconf(_SC_PAGESIZE);
    // Field 0 is the total program size and field 5 is data plus stack; a missing field reads as
    // 0.
    return {fields.value(0).toLongLong() * page, fields.value(5).toLongLong() * page};
}

// What a resource limit leaves beyond `used`; unbounded when there is none.
qint64 headroom(int resource, qint64 used)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(0, qint64(limit.rlim_cur) - used);
}

} // namespace

qint64 pageWorkingBytes(const PageShape &shape, bool negative, bool wholePhoto)
{
    const double pixels = double(shape.size.width()) * double(shape.size.height());
    const double held = heldBytes(shape.format);
    const bool direct = shape.format == QImage::Format_RGB32 || shape.format == QImage::Format_Grayscale8
                        || shape.format == QImage::Format_Mono;
    // For 1000 x 1000 RGB32 pixels, not negative: 4 + 0 + 6 = 10 bytes a pixel, ten million bytes
    // in all; an indexed 8-bit image pays 1 + 4 + 6 = 11 bytes a pixel.
    double perPixel = held * (negative ? 2 : 1) + (direct ? 0 : 4) + 6;
    if (wholePhoto)
        perPixel = std::max(perPixel, held + 17);
    return qint64(std::min(pixels * perPixel, double(std::numeric_limits<qint64>::max() / 2)));
}

qint64 pageMemoryBound()
{
    bool given = false;
    const qint64 megabytes = qEnvironmentVariable("MORVEX_MEMORY_LIMIT").toLongLong(&given);
    if (given && megabytes > 0)
        return megabytes * kMegabyte;
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    qint64 bound = physical > 0 ? physical / 4 * 3 : std::numeric_limits<qint64>::max();
    const auto [mapped, data] = mappedBytes();
    bound = std::min(bound, headroom(RLIMIT_AS, mapped));
    bound = std::min(bound, headroom(RLIMIT_DATA, data));
    return bound;
}

std::optional<QString> pageTooLarge(QSize size, qint64 workingBytes, qint64 bound)
{
    if (size.width() > kMaxPageSide || size.height() > kMaxPageSide)
        return QStringLiteral("%1 x %2 pixels, more than the %3 pixels a side a DjVu page can have")
            .arg(size.width()).arg(size.height()).arg(kMaxPageSide);
    if (workingBytes > bound)
        return QStringLiteral("%1 x %2 pixels need about %3 MB of memory to code, more than the %4 MB a page may take")
            .arg(size.width()).arg(size.height())
            .arg((workingBytes + kMegabyte - 1) / kMegabyte).arg(bound / kMegabyte);
    return std::nullopt;
}

} // namespace morvex
