#pragma once
// A decoded page written in one of the decoder's raster formats.

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// A page file written band by band, top to bottom, so that no page need be held
// whole: begin(), bands of rows until the height is reached, finish(). Mono
// bands are written 1-bit, Grayscale8 as grey, anything else as 8-bit RGB; the
// file is flushed but not synced, as a page is cheap to write again.
class PageFileWriter {
public:
    virtual ~PageFileWriter() = default;
    virtual bool begin(const QString &path, QSize size, QImage::Format format, int dotsPerMeterX, int dotsPerMeterY) = 0;
    virtual bool write(const QImage &band) = 0;
    virtual bool finish() = 0;
    // Why the call that returned false failed.
    QString error() const { return m_error; }

protected:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

private:
    QString m_error;
};

// For tif and the PNM family (raw P4/P5/P6 from the page's own pixels); null for
// formats whose Qt writer takes only a whole image (jpg, bmp).
std::unique_ptr<PageFileWriter> bandWriterFor(const QString &format);

// `format`: tif jpg bmp pnm ppm pgm pbm. The image already has the pixel kind the
// format asks for (see transformPage); the resolution travels with it. Why the page
// could not be written, or nothing.
std::optional<QString> writePage(const QImage &image, const QString &path, const QString &format);

} // namespace morvex
