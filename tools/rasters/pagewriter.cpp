/*
 * Writes a decoded page as raw PNM, as a Deflate TIFF in 64-row strips, or through Qt's image
 * writers for other formats. RowPacker turns each band of rows into tight rows of the file's pixel
 * kind. PnmWriter holds one packed band at a time, and TiffWriter holds at most one strip plus a
 * band. Both writers count rows against the height given to begin() and refuse more rows or fewer.
 * writePage cuts a whole image into 64-row bands for these writers, and for any other format it
 * codes the image in memory before writing it out.
 */
#include "pagewriter.h"
#include "suite.h"
#include "tiffwrite.h"

#include <tiffio.h>

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace morvex {

namespace {

enum class Kind { Mono, Grey, Rgb };

// Only Mono and MonoLSB are 1-bit, and only Grayscale8 is grey, so every other format, indexed
// 8-bit included, is written as RGB.
Kind kindOf(QImage::Format format)
{
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        return Kind::Mono;
    return format == QImage::Format_Grayscale8 ? Kind::Grey : Kind::Rgb;
}

// A band's rows packed tight in the written pixel kind, 1 = black for 1-bit.
class RowPacker {
public:
    void start(QSize size, QImage::Format format)
    {
        m_kind = kindOf(format);
        // A page 100 pixels wide packs to 13 bytes a row at 1 bit, with padding bits at the end,
        // to 100 bytes grey and to 300 bytes RGB.
        m_rowBytes = m_kind == Kind::Mono ? (qsizetype(size.width()) + 7) / 8
                     : m_kind == Kind::Grey ? qsizetype(size.width())
                                            : qsizetype(size.width()) * 3;
    }
    Kind kind() const { return m_kind; }
    qsizetype rowBytes() const { return m_rowBytes; }

    // Rows of `band` one after the other at the end of `out`; empty, or why not.
    QString pack(const QImage &band, std::vector<uchar> &out)
    {
        // The test compares bits, so a Mono band is measured against rowBytes × 8, which includes
        // the padding up to a whole byte.
        if (band.width() * 1ll * (m_kind == Kind::Mono ? 1 : m_kind == Kind::Grey ? 8 : 24) > m_rowBytes * 8ll)
            return QStringLiteral("a band wider than the page");
        QImage src = band;
        bool flip = false;
        if (m_kind == Kind::Mono) {
            if (src.format() != QImage::Format_Mono)
                src = src.convertToFormat(QImage::Format_Mono);
            // Format_Mono has a two-entry colour table. When entry 0 is the darker one, bit 0
            // means black, so every byte is inverted to make 1 mean black.
            flip = qGray(src.color(0)) < qGray(src.color(1));
        } else if (m_kind == Kind::Grey) {
            if (src.format() != QImage::Format_Grayscale8)
                src = src.convertToFormat(QImage::Format_Grayscale8);
        } else if (src.format() != QImage::Format_RGB888) {
            src = src.convertToFormat(QImage::Format_RGB888);
        }
        // A failed conversion gives a null image, while a null band only packs zero rows.
        if (src.isNull() && !band.isNull()) // a conversion found no memory
            return systemReason(ENOMEM);
        const size_t from = out.size();
        // The rows are appended after whatever `out` already holds, so TiffWriter's rows left over
        // from earlier bands stay in front.
        out.resize(from + size_t(m_rowBytes) * size_t(src.height()));
        for (int y = 0; y < src.height(); ++y) {
            const uchar *row = src.constScanLine(y);
            uchar *dst = out.data() + from + size_t(y) * size_t(m_rowBytes);
            if (flip)
                std::transform(row, row + m_rowBytes, dst, [](uchar b) { return uchar(~b); });
            else
                std::copy_n(row, m_rowBytes, dst);
        }
        return {};
    }

private:
    Kind m_kind = Kind::Rgb;
    qsizetype m_rowBytes = 0;
};

class PnmWriter final : public PageFileWriter {
public:
    bool begin(const QString &path, QSize size, QImage::Format format, int, int) override
    {
        m_packer.start(size, format);
        // m_left counts the rows still owed, and finish() refuses the file unless it has reached
        // zero.
        m_left = size.height();
        m_file = std::make_unique<FileOut>(path);
        const Kind kind = m_packer.kind();
        // P4 has no maximum value, while P5 and P6 take 255. For example, a grey page 100×50 gives
        // "P5\n100 50\n255\n".
        const QByteArray head = kind == Kind::Mono ? QStringLiteral("P4\n%1 %2\n").arg(size.width()).arg(size.height()).toLatin1()
                                                   : QStringLiteral("%1\n%2 %3\n255\n")
                                                         .arg(kind == Kind::Grey ? "P5" : "P6")
                                                         .arg(size.width())
                                                         .arg(size.height())
                                                         .toLatin1();
        return m_file->write(head) || fail(m_file->reason());
    }
    bool write(const QImage &band) override
    {
        // The buffer is cleared on every call, so only the current band's packed rows are ever
        // held.
        m_rows.clear();
        if (band.height() > m_left)
            return fail(QStringLiteral("more rows than the page has"));
        if (const QString why = m_packer.pack(band, m_rows); !why.isEmpty())
            return fail(why);
        m_left -= band.height();
        return m_file->write(reinterpret_cast<const char *>(m_rows.data()), qint64(m_rows.size())) || fail(m_file->reason());
    }
    bool finish() override
    {
        if (m_left != 0)
            return fail(QStringLiteral("fewer rows than the page has"));
        return m_file->close() || fail(m_file->reason());
    }

private:
    std::unique_ptr<FileOut> m_file;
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
    bool begin(const QString &path, QSize size, QImage::Format format, int dotsPerMeterX, int) override
    {
        m_packer.start(size, format);
        m_height = size.height();
        const Kind kind = m_packer.kind();
        const TiffPixels pixels = kind == Kind::Mono ? TiffPixels::Mono : kind == Kind::Grey ? TiffPixels::Grey : TiffPixels::Rgb;
        errno = 0;
        // The resolution is converted from dots per metre to dots per inch: 5906 × 0.0254 rounds
        // to 150. errno is cleared first so that failed() can tell a system call's error apart
        // from libtiff's own.
        return (m_file.open(path) && m_file.beginPage(size, pixels, qRound(dotsPerMeterX * 0.0254), kRowsPerStrip, kDecodedPageCoding))
               || failed();
    }
    bool write(const QImage &band) override
    {
        if (m_rowsDone + band.height() > m_height)
            return fail(QStringLiteral("more rows than the page has"));
        if (const QString why = m_packer.pack(band, m_raw); !why.isEmpty())
            return fail(why);
        m_rowsDone += band.height();
        const size_t strip = size_t(kRowsPerStrip) * size_t(m_packer.rowBytes());
        size_t from = 0;
        errno = 0;
        // Only whole strips are written from the front of the buffer; the rest waits for the next
        // band. With 50-row bands, nothing is written after the first band; after the second, one
        // 64-row strip is written and 36 rows are kept.
        for (; m_raw.size() - from >= strip; from += strip)
            if (!m_file.writeStrip(m_raw.data() + from, kRowsPerStrip))
                return failed();
        m_raw.erase(m_raw.begin(), m_raw.begin() + qsizetype(from));
        return true;
    }
    bool finish() override
    {
        if (m_rowsDone != m_height)
            return fail(QStringLiteral("fewer rows than the page has"));
        errno = 0;
        // The last strip may be shorter than the others, and its row count comes from the bytes
        // left. A page 100 rows high ends with a strip of 36 rows.
        if (!m_raw.empty() && !m_file.writeStrip(m_raw.data(), int(m_raw.size() / size_t(m_packer.rowBytes()))))
            return failed();
        m_raw.clear();
        return (m_file.endPage() && m_file.close()) || failed();
    }

private:
    static constexpr int kRowsPerStrip = 64;

    // A system call's reason when one failed (a missing folder, a full disk), else
    // what libtiff said.
    bool failed()
    {
        // errno is checked before libtiff's message, so a system call's reason takes precedence.
        if (errno != 0)
            return fail(systemReason(errno));
        const QString said = m_file.error();
        return fail(said.isEmpty() ? QStringLiteral("the TIFF file could not be written") : said);
    }

    TiffFile m_file;
    RowPacker m_packer;
    int m_height = 0, m_rowsDone = 0;
    std::vector<uchar> m_raw;
};

} // namespace

// The name must match exactly and in lower case. Any other name gives null, and writePage then
// uses Qt's writers.
std::unique_ptr<PageFileWriter> bandWriterFor(const QString &format)
{
    if (format == QLatin1String("tif"))
        return std::make_unique<TiffWriter>();
    if (format == QLatin1String("pnm") || format == QLatin1String("ppm") || format == QLatin1String("pgm")
        || format == QLatin1String("pbm"))
        return std::make_unique<PnmWriter>();
    return nullptr;
}

std::optional<QString> writePage(const QImage &image, const QString &path, const QString &format)
{
    if (image.isNull())
        return QStringLiteral("no pixels to write");
    try {
        if (std::unique_ptr<PageFileWriter> writer = bandWriterFor(format)) {
            // The same strips as a rendered page: the page is already whole, but the
            // packed copy stays one band.
            constexpr int rows = 64;
            // Each writer's begin() takes the image's own format, so the packer picks the pixel
            // kind from it.
            if (!writer->begin(path, image.size(), image.format(), image.dotsPerMeterX(), image.dotsPerMeterY()))
                return writer->error();
            for (int y = 0; y < image.height(); y += rows) {
                // The last band may be shorter: a page 150 rows high gives bands of 64, 64 and 22
                // rows.
                const int h = std::min(rows, image.height() - y);
                // Read only; the non-const form lets the colour table go on without a copy.
                QImage band(const_cast<uchar *>(image.constScanLine(y)), image.width(), h, image.bytesPerLine(), image.format());
                // The colour table goes with the band so that an indexed or 1-bit band converts
                // with the page's colours and the Mono flip sees the right entries.
                if (image.colorCount())
                    band.setColorTable(image.colorTable());
                if (!writer->write(band))
                    return writer->error();
            }
            if (!writer->finish())
                return writer->error();
            return std::nullopt;
        }
        QImage out = image;
        QByteArray qtFormat = format.toLatin1();
        if (format == QLatin1String("jpg")) {
            qtFormat = "jpeg";
            // JPEG has no 1-bit form, so a 1-bit page is widened to grey first.
            if (out.depth() == 1)
                out = out.convertToFormat(QImage::Format_Grayscale8);
            if (out.isNull())
                return systemReason(ENOMEM);
        }
        // Coded in memory, then written with the system's calls so that a full disk
        // keeps its reason (Qt's file takes a short write for success).
        QBuffer coded;
        // With no array given, the buffer writes into its own QByteArray, which coded.data() then
        // returns.
        coded.open(QIODevice::WriteOnly);
        QImageWriter writer(&coded, qtFormat);
        if (qtFormat == "jpeg")
            writer.setQuality(90);
        if (!writer.write(out))
            return writer.errorString();
        FileOut file(path);
        // close() is checked too, so a failing final flush still reports its reason.
        if (!file.write(coded.data()) || !file.close())
            return file.reason();
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return systemReason(ENOMEM);
    }
}

} // namespace morvex
