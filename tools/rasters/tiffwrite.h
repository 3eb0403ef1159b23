#pragma once
// TIFF files written through libtiff, page by page and strip by strip, so that a
// page need not be held whole.

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace morvex {

// What a page's rows hold: 1-bit with 1 = black, 8-bit grey, or 8-bit RGB.
enum class TiffPixels { Mono, Grey, Rgb };

// libtiff's strip codings, as COMPRESSION_* names them.
struct TiffCoding {
    uint16_t scheme = 8; // Adobe Deflate
    int level = 6;       // Deflate's effort, 1-12 (libdeflate); ignored by the others
};

class TiffFile {
public:
    TiffFile();
    ~TiffFile();
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;

    bool open(const QString &path);
    // A new page: its rows come in strips of `rowsPerStrip` (the last one shorter).
    bool beginPage(QSize size, TiffPixels pixels, int dpi, int rowsPerStrip, TiffCoding coding);
    // `rows` packed rows, (width * bits + 7) / 8 bytes each.
    bool writeStrip(const uint8_t *rows, int count);
    bool endPage();
    // The file made whole; false when anything before went wrong.
    bool close();
    // What libtiff said, for the last failure.
    QString error() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace morvex
