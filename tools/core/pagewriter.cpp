#include "pagewriter.h"
#include "rowdeflate.h"
#include "suite.h"
#include "tiffdirectory.h"

#include <QFile>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace morvex {

namespace {

enum class Kind { Mono, Grey, Rgb };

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
        m_rowBytes = m_kind == Kind::Mono ? (qsizetype(size.width()) + 7) / 8
                     : m_kind == Kind::Grey ? qsizetype(size.width())
                                            : qsizetype(size.width()) * 3;
    }
    Kind kind() const { return m_kind; }
    qsizetype rowBytes() const { return m_rowBytes; }

    // Rows of `band` one after the other at the end of `out`; empty, or why not.
    QString pack(const QImage &band, std::vector<uchar> &out)
    {
        if (band.width() * 1ll * (m_kind == Kind::Mono ? 1 : m_kind == Kind::Grey ? 8 : 24) > m_rowBytes * 8ll)
            return QStringLiteral("a band wider than the page");
        QImage src = band;
        bool flip = false;
        if (m_kind == Kind::Mono) {
            if (src.format() != QImage::Format_Mono)
                src = src.convertToFormat(QImage::Format_Mono);
            flip = qGray(src.color(0)) < qGray(src.color(1));
        } else if (m_kind == Kind::Grey) {
            if (src.format() != QImage::Format_Grayscale8)
                src = src.convertToFormat(QImage::Format_Grayscale8);
        } else if (src.format() != QImage::Format_RGB888) {
            src = src.convertToFormat(QImage::Format_RGB888);
        }
        if (src.isNull() && !band.isNull()) // a conversion found no memory
            return systemReason(ENOMEM);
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
        m_left = size.height();
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly))
            return fail(m_file.errorString());
        const Kind kind = m_packer.kind();
        const QByteArray head = kind == Kind::Mono ? QStringLiteral("P4\n%1 %2\n").arg(size.width()).arg(size.height()).toLatin1()
                                                   : QStringLiteral("%1\n%2 %3\n255\n")
                                                         .arg(kind == Kind::Grey ? "P5" : "P6")
                                                         .arg(size.width())
                                                         .arg(size.height())
                                                         .toLatin1();
        return m_file.write(head) == head.size() || fail(m_file.errorString());
    }
    bool write(const QImage &band) override
    {
        m_rows.clear();
        if (band.height() > m_left)
            return fail(QStringLiteral("more rows than the page has"));
        if (const QString why = m_packer.pack(band, m_rows); !why.isEmpty())
            return fail(why);
        m_left -= band.height();
        return m_file.write(reinterpret_cast<const char *>(m_rows.data()), qint64(m_rows.size())) == qint64(m_rows.size())
               || fail(m_file.errorString());
    }
    bool finish() override
    {
        if (m_left != 0)
            return fail(QStringLiteral("fewer rows than the page has"));
        if (!m_file.flush())
            return fail(m_file.errorString());
        m_file.close();
        return m_file.error() == QFileDevice::NoError || fail(m_file.errorString());
    }

private:
    QFile m_file;
    RowPacker m_packer;
    std::vector<uchar> m_rows;
    int m_left = 0;
};

using tiff::put16;
using tiff::put32;

// Deflate strips of 64 rows, the directory at the end: only a strip and its
// compressed form are held. The strips are runs only (rowDeflate): on DjVuLibre's
// books at 150 dpi libdeflate at level 1 made files 40% smaller but took a fifth of
// the decoder's time; runs cost about as much as writing the pixels raw, and
// still come out smaller than the PackBits strips ddjvu writes.
class TiffWriter final : public PageFileWriter {
public:
    bool begin(const QString &path, QSize size, QImage::Format format, int dotsPerMeterX, int) override
    {
        m_packer.start(size, format);
        m_size = size;
        m_dpi = quint32(qRound(dotsPerMeterX * 0.0254));
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly))
            return fail(m_file.errorString());
        QByteArray head("II*\0", 4);
        put32(head, 0); // the directory's offset, known at the end
        m_at = head.size();
        return m_file.write(head) == head.size() || fail(m_file.errorString());
    }
    bool write(const QImage &band) override
    {
        if (m_rowsDone + band.height() > m_size.height())
            return fail(QStringLiteral("more rows than the page has"));
        if (const QString why = m_packer.pack(band, m_raw); !why.isEmpty())
            return fail(why);
        m_rowsDone += band.height();
        const size_t strip = size_t(kRowsPerStrip) * size_t(m_packer.rowBytes());
        size_t from = 0;
        for (; m_raw.size() - from >= strip; from += strip)
            if (!writeStrip(m_raw.data() + from, kRowsPerStrip))
                return false;
        m_raw.erase(m_raw.begin(), m_raw.begin() + qsizetype(from));
        return true;
    }
    bool finish() override
    {
        if (m_rowsDone != m_size.height())
            return fail(QStringLiteral("fewer rows than the page has"));
        if (!m_raw.empty() && !writeStrip(m_raw.data(), int(m_raw.size() / size_t(m_packer.rowBytes()))))
            return false;
        m_raw.clear();
        const Kind kind = m_packer.kind();
        const int samples = kind == Kind::Rgb ? 3 : 1;
        QByteArray tail;
        auto align = [&] {
            if ((m_at + tail.size()) % 2)
                tail.append('\0');
            return quint32(m_at + tail.size());
        };
        const quint32 bitsAt = align();
        for (int i = 0; i < samples; ++i)
            put16(tail, 8);
        const quint32 resAt = align();
        put32(tail, m_dpi ? m_dpi : 300);
        put32(tail, 1);
        const quint32 offsetsAt = align();
        for (quint32 o : m_offsets)
            put32(tail, o);
        const quint32 countsAt = quint32(m_at + tail.size());
        for (quint32 c : m_counts)
            put32(tail, c);
        const quint32 strips = quint32(m_offsets.size());
        const std::vector<tiff::Entry> entries = {
            {256, 4, 1, quint32(m_size.width())},
            {257, 4, 1, quint32(m_size.height())},
            {258, 3, quint32(samples), samples == 1 ? quint32(kind == Kind::Mono ? 1 : 8) : bitsAt},
            {259, 3, 1, 8}, // Adobe Deflate
            {262, 3, 1, quint32(kind == Kind::Mono ? 0 : kind == Kind::Grey ? 1 : 2)}, // WhiteIsZero for 1 = black
            {273, 4, strips, strips == 1 ? m_offsets.front() : offsetsAt},
            {277, 3, 1, quint32(samples)},
            {278, 4, 1, quint32(kRowsPerStrip)},
            {279, 4, strips, strips == 1 ? m_counts.front() : countsAt},
            {282, 5, 1, resAt},
            {283, 5, 1, resAt},
            {284, 3, 1, 1},
            {296, 3, 1, 2}, // inches
        };
        const quint32 ifdAt = align();
        tiff::putDirectory(tail, entries);
        char link[4];
        qToLittleEndian(ifdAt, link);
        if (!put(tail.constData(), tail.size()))
            return false;
        if (!m_file.seek(4) || m_file.write(link, 4) != 4 || !m_file.flush())
            return fail(m_file.errorString());
        m_file.close();
        return m_file.error() == QFileDevice::NoError || fail(m_file.errorString());
    }

private:
    static constexpr int kRowsPerStrip = 64; // as ddjvu writes them

    bool writeStrip(const uchar *rows, int count)
    {
        rowDeflate(rows, size_t(count), size_t(m_packer.rowBytes()), m_packer.kind() == Kind::Rgb ? 3 : 1, m_packed);
        m_offsets.push_back(quint32(m_at));
        m_counts.push_back(quint32(m_packed.size()));
        return put(reinterpret_cast<const char *>(m_packed.data()), qint64(m_packed.size()));
    }

    bool put(const char *data, qint64 size)
    {
        if (m_at + size > qint64(0xffffffffu)) // past what a TIFF offset can reach
            return fail(systemReason(EFBIG));
        if (m_file.write(data, size) != size)
            return fail(m_file.errorString());
        m_at += size;
        if (m_at % 2) { // strips and tables start on a word
            if (m_file.write("", 1) != 1)
                return fail(m_file.errorString());
            ++m_at;
        }
        return true;
    }

    QFile m_file;
    RowPacker m_packer;
    QSize m_size;
    quint32 m_dpi = 0;
    qint64 m_at = 0;
    int m_rowsDone = 0;
    std::vector<uchar> m_raw, m_packed;
    std::vector<quint32> m_offsets, m_counts;
};

} // namespace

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
            if (!writer->begin(path, image.size(), image.format(), image.dotsPerMeterX(), image.dotsPerMeterY()))
                return writer->error();
            for (int y = 0; y < image.height(); y += rows) {
                const int h = std::min(rows, image.height() - y);
                // Read only; the non-const form lets the colour table go on without a copy.
                QImage band(const_cast<uchar *>(image.constScanLine(y)), image.width(), h, image.bytesPerLine(), image.format());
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
            if (out.depth() == 1)
                out = out.convertToFormat(QImage::Format_Grayscale8);
            if (out.isNull())
                return systemReason(ENOMEM);
        }
        // Opened here so that a refusal comes with the system's reason.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        QImageWriter writer(&file, qtFormat);
        if (qtFormat == "jpeg")
            writer.setQuality(90);
        if (!writer.write(out))
            return file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        if (!file.flush())
            return file.errorString();
        file.close();
        if (file.error() != QFileDevice::NoError)
            return file.errorString();
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return systemReason(ENOMEM);
    }
}

} // namespace morvex
