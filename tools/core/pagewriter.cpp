/*
 * Writes a decoded page to disk, either through a band writer that takes the page in horizontal
 * bands and holds only one band's packed rows, or through QImageWriter for the other formats.
 * bandWriterFor picks the PNM or TIFF writer by format name. Each band writer must be driven in
 * order: begin, then write for each band from the top down, then finish, which fails unless
 * exactly the page's height was written. Both band writers share RowPacker, which converts each
 * band to the kind fixed at begin and copies its rows, tightly packed, into a byte buffer.
 * writePage cuts a whole image into 64-row bands for them.
 */
#include "pagewriter.h"
#include "tiffwrite.h"

#include <tiffio.h>

#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <vector>

namespace morvex {

namespace {

// The three pixel kinds written: 1-bit, 8-bit grey, and 8 bits per channel RGB.
enum class Kind { Mono, Grey, Rgb };

Kind kindOf(QImage::Format format)
{
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        return Kind::Mono;
    // Every format other than the two 1-bit ones and Grayscale8 is written as RGB, formats with
    // alpha included; pack converts them to RGB888.
    return format == QImage::Format_Grayscale8 ? Kind::Grey : Kind::Rgb;
}

// A band's rows packed tight in the written pixel kind, 1 = black for 1-bit.
class RowPacker {
public:
    void start(QSize size, QImage::Format format)
    {
        m_kind = kindOf(format);
        // Bytes per packed row: width 1001 gives 126 for 1-bit ((1001+7)/8, last byte padded),
        // 1001 for grey and 3003 for RGB.
        m_rowBytes = m_kind == Kind::Mono ? (qsizetype(size.width()) + 7) / 8
                     : m_kind == Kind::Grey ? qsizetype(size.width())
                                            : qsizetype(size.width()) * 3;
    }
    Kind kind() const { return m_kind; }
    qsizetype rowBytes() const { return m_rowBytes; }

    // Rows of `band` one after the other at the end of `out`.
    bool pack(const QImage &band, std::vector<uchar> &out)
    {
        // Rejects a band whose packed row would need more bits than the page's row holds; band
        // height is checked by the callers instead.
        if (band.width() * 1ll * (m_kind == Kind::Mono ? 1 : m_kind == Kind::Grey ? 8 : 24) > m_rowBytes * 8ll)
            return false;
        QImage src = band;
        bool flip = false;
        if (m_kind == Kind::Mono) {
            if (src.format() != QImage::Format_Mono)
                src = src.convertToFormat(QImage::Format_Mono);
            // Format_Mono stores palette indices, so when colour 0 is the darker entry the bits
            // are inverted to make 1 black, as P4 requires; the band's own colour table decides
            // this.
            flip = qGray(src.color(0)) < qGray(src.color(1));
        } else if (m_kind == Kind::Grey) {
            if (src.format() != QImage::Format_Grayscale8)
                src = src.convertToFormat(QImage::Format_Grayscale8);
        } else if (src.format() != QImage::Format_RGB888) {
            src = src.convertToFormat(QImage::Format_RGB888);
        }
        // Rows are appended after whatever `out` already holds, so TiffWriter can keep an
        // unfinished strip in front of the new rows.
        const size_t from = out.size();
        out.resize(from + size_t(m_rowBytes) * size_t(src.height()));
        for (int y = 0; y < src.height(); ++y) {
            const uchar *row = src.constScanLine(y);
            uchar *dst = out.data() + from + size_t(y) * size_t(m_rowBytes);
            if (flip)
                std::transform(row, row + m_rowBytes, dst, [](uchar b) { return uchar(~b); });
            else
                std::copy_n(row, m_rowBytes, dst);
        }
        return true;
    }

private:
    Kind m_kind = Kind::Rgb;
    qsizetype m_rowBytes = 0;
};

// Writes the header at begin and each band's rows straight after it; m_rows is refilled for every
// band, so only one band's packed copy exists at a time.
class PnmWriter final : public PageFileWriter {
public:
    bool begin(const QString &path, QSize size, QImage::Format format, int, int) override
    {
        m_packer.start(size, format);
        m_left = size.height();
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly))
            return false;
        const Kind kind = m_packer.kind();
        // P4 has no maxval line; P5 and P6 carry 255 for 8-bit samples.
        const QByteArray head = kind == Kind::Mono ? QStringLiteral("P4\n%1 %2\n").arg(size.width()).arg(size.height()).toLatin1()
                                                   : QStringLiteral("%1\n%2 %3\n255\n")
                                                         .arg(kind == Kind::Grey ? "P5" : "P6")
                                                         .arg(size.width())
                                                         .arg(size.height())
                                                         .toLatin1();
        return m_file.write(head) == head.size();
    }
    bool write(const QImage &band) override
    {
        m_rows.clear();
        // A band taller than the rows still owed fails before anything is written.
        if (band.height() > m_left || !m_packer.pack(band, m_rows))
            return false;
        m_left -= band.height();
        return m_file.write(reinterpret_cast<const char *>(m_rows.data()), qint64(m_rows.size())) == qint64(m_rows.size());
    }
    bool finish() override
    {
        // m_left must be zero, so a file with rows missing is reported as a failure.
        if (m_left != 0 || !m_file.flush())
            return false;
        m_file.close();
        return m_file.error() == QFileDevice::NoError;
    }

private:
    QFile m_file;
    RowPacker m_packer;
    std::vector<uchar> m_rows;
    int m_left = 0;
};

// libtiff's Deflate at its lightest: on DjVuLibre's books at 150 dpi the pages came
// out less than half the size of PackBits' (what ddjvu writes) for about a sixth
// more of the decoder's time.
const TiffCoding kDecodedPageCoding{COMPRESSION_ADOBE_DEFLATE, 1};

// Strips of 64 rows as ddjvu writes them; only a strip is held.
class TiffWriter final : public PageFileWriter {
public:
    // Resolution is converted to dots per inch: 5906 dots per metre gives qRound(150.01) = 150.
    // The vertical resolution argument is not used.
    bool begin(const QString &path, QSize size, QImage::Format format, int dotsPerMeterX, int) override
    {
        m_packer.start(size, format);
        m_height = size.height();
        const Kind kind = m_packer.kind();
        const TiffPixels pixels = kind == Kind::Mono ? TiffPixels::Mono : kind == Kind::Grey ? TiffPixels::Grey : TiffPixels::Rgb;
        return m_file.open(path)
               && m_file.beginPage(size, pixels, qRound(dotsPerMeterX * 0.0254), kRowsPerStrip, kDecodedPageCoding);
    }
    bool write(const QImage &band) override
    {
        if (m_rowsDone + band.height() > m_height || !m_packer.pack(band, m_raw))
            return false;
        m_rowsDone += band.height();
        // Writes out every whole 64-row strip now in m_raw and keeps the leftover rows. With 1-bit
        // rows of 126 bytes a strip is 8064 bytes, so a 100-row band into an empty buffer writes
        // one strip and leaves 36 rows for the next band.
        const size_t strip = size_t(kRowsPerStrip) * size_t(m_packer.rowBytes());
        size_t from = 0;
        for (; m_raw.size() - from >= strip; from += strip)
            if (!m_file.writeStrip(m_raw.data() + from, kRowsPerStrip))
                return false;
        m_raw.erase(m_raw.begin(), m_raw.begin() + qsizetype(from));
        return true;
    }
    bool finish() override
    {
        if (m_rowsDone != m_height)
            return false;
        // The leftover, fewer than 64 rows, becomes the last and shorter strip; its row count
        // comes from its byte size.
        if (!m_raw.empty() && !m_file.writeStrip(m_raw.data(), int(m_raw.size() / size_t(m_packer.rowBytes()))))
            return false;
        m_raw.clear();
        return m_file.endPage() && m_file.close();
    }

private:
    static constexpr int kRowsPerStrip = 64;

    TiffFile m_file;
    RowPacker m_packer;
    int m_height = 0, m_rowsDone = 0;
    std::vector<uchar> m_raw;
};

} // namespace

// Only tif and the four PNM names have band writers; nullptr sends writePage to QImageWriter.
std::unique_ptr<PageFileWriter> bandWriterFor(const QString &format)
{
    if (format == QLatin1String("tif"))
        return std::make_unique<TiffWriter>();
    if (format == QLatin1String("pnm") || format == QLatin1String("ppm") || format == QLatin1String("pgm")
        || format == QLatin1String("pbm"))
        return std::make_unique<PnmWriter>();
    return nullptr;
}

bool writePage(const QImage &image, const QString &path, const QString &format)
{
    if (std::unique_ptr<PageFileWriter> writer = bandWriterFor(format)) {
        // The same strips as a rendered page: the page is already whole, but the
        // packed copy stays one band.
        constexpr int rows = 64;
        if (!writer->begin(path, image.size(), image.format(), image.dotsPerMeterX(), image.dotsPerMeterY()))
            return false;
        // A 200-row page gives bands of 64, 64, 64 and 8 rows.
        for (int y = 0; y < image.height(); y += rows) {
            const int h = std::min(rows, image.height() - y);
            // Read only; the non-const form lets the colour table go on without a copy.
            QImage band(const_cast<uchar *>(image.constScanLine(y)), image.width(), h, image.bytesPerLine(), image.format());
            // Indexed formats need the table set again: for 1-bit bands RowPacker compares colours
            // 0 and 1 to decide whether to invert.
            if (image.colorCount())
                band.setColorTable(image.colorTable());
            if (!writer->write(band))
                return false;
        }
        return writer->finish();
    }
    QImage out = image;
    QByteArray qtFormat = format.toLatin1();
    if (format == QLatin1String("jpg")) {
        qtFormat = "jpeg";
        // A 1-bit page goes to JPEG as 8-bit grey.
        if (out.depth() == 1)
            out = out.convertToFormat(QImage::Format_Grayscale8);
    }
    QImageWriter writer(path, qtFormat);
    // Quality 90 applies to JPEG only; the other formats keep QImageWriter's defaults.
    if (qtFormat == "jpeg")
        writer.setQuality(90);
    return writer.write(out);
}

} // namespace morvex
