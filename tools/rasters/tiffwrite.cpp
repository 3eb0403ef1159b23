/*
 * Writes a TIFF file through libtiff one page and one strip at a time. The calls must come in
 * order: open, then for each page beginPage, writeStrip until every row is written, and endPage,
 * and finally close. State holds the libtiff handle, the current page's strip counters and a
 * sticky failure flag. Once any step fails, every later call returns false. close still releases
 * the file and reports that failure.
 */
#include "tiffwrite.h"

#include <QFile>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace morvex {

// Per-file state behind TiffFile; its address is the user pointer given to libtiff's handlers, so
// the handlers write into this file's state alone.
struct TiffFile::State {
    TIFF *tiff = nullptr;
    QString error;
    bool failed = false;
    uint32_t height = 0, rowsPerStrip = 0, rowsDone = 0, strip = 0;
    tmsize_t rowBytes = 0;

    // Keeps the first reason passed in, but later libtiff messages may overwrite it through
    // onError. Always returns false so a caller can return its result directly.
    bool fail(const QString &why = {})
    {
        if (!why.isEmpty() && error.isEmpty())
            error = why;
        failed = true;
        return false;
    }

    // Each file's own messages, kept for its error() rather than printed: the
    // tools' standard error is the user's log.
    static int onError(TIFF *, void *self, const char *module, const char *format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        auto *s = static_cast<State *>(self);
        // libtiff's messages replace any earlier text, so error() reports the latest one, prefixed
        // with the module name when there is one.
        s->error = module && *module ? QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module), QString::fromLocal8Bit(text))
                                     : QString::fromLocal8Bit(text);
        return 1;
    }
    // Warnings are dropped rather than kept or printed.
    static int onWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }
};

TiffFile::TiffFile() : m(std::make_unique<State>()) {}

// Closes a file whose close() was never called; the outcome of that close is not reported.
TiffFile::~TiffFile()
{
    if (m->tiff)
        TIFFClose(m->tiff);
}

bool TiffFile::open(const QString &path)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return m->fail(QStringLiteral("out of memory"));
    TIFFOpenOptionsSetErrorHandlerExtR(options, &State::onError, m.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, &State::onWarning, m.get());
    m->tiff = TIFFOpenExt(QFile::encodeName(path).constData(), "w", options);
    // The handlers are already attached to the handle, so the options can be freed straight after
    // opening.
    TIFFOpenOptionsFree(options);
    return m->tiff ? true : m->fail(QStringLiteral("cannot create the file"));
}

bool TiffFile::beginPage(QSize size, TiffPixels pixels, int dpi, int rowsPerStrip, TiffCoding coding)
{
    TIFF *t = m->tiff;
    // A page cannot begin after any earlier failure or with an empty size; a bad argument also
    // marks the file failed.
    if (!t || m->failed || size.isEmpty() || rowsPerStrip < 1)
        return m->fail();
    const bool mono = pixels == TiffPixels::Mono;
    const uint16_t samples = pixels == TiffPixels::Rgb ? 3 : 1;
    // A dpi of zero or less is written as 300.
    const float resolution = float(dpi > 0 ? dpi : 300);
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()))
              && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size.height()))
              && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(mono ? 1 : 8))
              && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples)
              && TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
              // 1 = black, as bilevel scans are usually stored.
              && TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                              uint16_t(mono ? PHOTOMETRIC_MINISWHITE : samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB))
              && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip))
              && TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution) && TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution)
              && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH))
              && TIFFSetField(t, TIFFTAG_COMPRESSION, coding.scheme);
    // Only the Deflate codecs know ZIPQUALITY; setting it under another scheme would fail the
    // page.
    if (ok && (coding.scheme == COMPRESSION_ADOBE_DEFLATE || coding.scheme == COMPRESSION_DEFLATE))
        ok = TIFFSetField(t, TIFFTAG_ZIPQUALITY, coding.level);
    if (!ok)
        return m->fail();
    // The counters are reset for the new page, so writeStrip starts again at strip 0.
    m->height = uint32_t(size.height());
    m->rowsPerStrip = uint32_t(rowsPerStrip);
    m->rowsDone = 0;
    m->strip = 0;
    // For example, a mono row 10 pixels wide takes (10 + 7) / 8 = 2 bytes, and an RGB row takes
    // 30.
    m->rowBytes = mono ? (tmsize_t(size.width()) + 7) / 8 : tmsize_t(size.width()) * samples;
    return true;
}

bool TiffFile::writeStrip(const uint8_t *rows, int count)
{
    // Every strip but the last is whole.
    const uint32_t n = uint32_t(count);
    // With height 100 and 64 rows a strip, 64 then 36 is accepted; sending 36 first fails, because
    // it is neither a whole strip nor the page's end.
    if (!m->tiff || m->failed || count < 1 || m->rowsDone + n > m->height
        || (n != m->rowsPerStrip && m->rowsDone + n != m->height))
        return m->fail();
    // libtiff reads the rows only, whatever its signature says.
    if (TIFFWriteEncodedStrip(m->tiff, m->strip, const_cast<uint8_t *>(rows), m->rowBytes * tmsize_t(n)) < 0)
        return m->fail();
    ++m->strip;
    m->rowsDone += n;
    return true;
}

bool TiffFile::endPage()
{
    // The page's directory is written only once every row has arrived.
    if (!m->tiff || m->failed || m->rowsDone != m->height || !TIFFWriteDirectory(m->tiff))
        return m->fail();
    return true;
}

bool TiffFile::close()
{
    if (!m->tiff)
        return m->fail();
    // TIFFClose says nothing of a failed last write; TIFFFlush does the writing.
    const bool flushed = TIFFFlush(m->tiff) && !m->failed;
    TIFFClose(m->tiff);
    m->tiff = nullptr;
    return flushed ? true : m->fail();
}

QString TiffFile::error() const
{
    return m->error;
}

} // namespace morvex
