// Draws three scan-like pages for a first try: a text page, a grey page on
// toned paper and a colour page with a picture.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A4 at the program's default resolution; the pages are laid out at 200 dpi
// and drawn scaled.
constexpr int Dpi = 300;
constexpr qreal Scale = 300.0 / 200.0;
constexpr int Width = 2480;
constexpr int Height = 3508;
constexpr int LayoutWidth = 1654;

const QStringList Paragraph = {
    "Сканированные страницы занимают много места. Формат DjVu хранит",
    "текст отдельно от фона и картинок, поэтому книга в несколько сотен",
    "страниц помещается в несколько мегабайт и остаётся читаемой.",
    "Scanned pages take a lot of room. DjVu keeps the text apart from",
    "the background and the pictures, so a book of several hundred",
    "pages fits in a few megabytes and stays easy to read.",
};

void drawText(QPainter &p, int top, int lines, const QColor &ink)
{
    QFont font(QStringLiteral("Liberation Serif"));
    font.setPixelSize(34);
    p.setFont(font);
    p.setPen(ink);
    for (int i = 0; i < lines; ++i)
        p.drawText(150, top + i * 52, Paragraph[i % Paragraph.size()]);
}

void drawTitle(QPainter &p, const QString &title, const QColor &ink)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(150, 220, title);
}

// Paper is never quite even: a little noise makes the page look scanned.
void addNoise(QImage &img, int amount)
{
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < img.height(); y += 3) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); x += 3) {
            const int d = int(rng->bounded(2 * amount + 1)) - amount;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255),
                           qBound(0, qBlue(c) + d, 255));
        }
    }
}

QImage textPage()
{
    QImage img(Width, Height, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.scale(Scale, Scale);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    drawTitle(p, QStringLiteral("Страница 1 — текст"), Qt::black);
    drawText(p, 360, 36, Qt::black);
    p.end();
    return img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

QImage greyPage()
{
    QImage img(Width, Height, QImage::Format_RGB32);
    img.fill(QColor(222, 214, 196)); // toned paper
    QPainter p(&img);
    p.scale(Scale, Scale);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    drawTitle(p, QStringLiteral("Страница 2 — серая"), QColor(40, 40, 40));
    drawText(p, 360, 36, QColor(55, 50, 45));
    p.end();
    addNoise(img, 6);
    return img.convertToFormat(QImage::Format_Grayscale8);
}

QImage colourPage()
{
    QImage img(Width, Height, QImage::Format_RGB32);
    img.fill(QColor(250, 248, 240));
    QPainter p(&img);
    p.scale(Scale, Scale);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawTitle(p, QStringLiteral("Страница 3 — цвет"), QColor(20, 40, 120));
    drawText(p, 360, 10, Qt::black);

    // The picture: a sky, a sun and hills.
    const QRect pic(150, 940, 1354, 820);
    QLinearGradient sky(pic.topLeft(), pic.bottomLeft());
    sky.setColorAt(0, QColor(70, 130, 210));
    sky.setColorAt(1, QColor(200, 225, 245));
    p.setClipRect(pic);
    p.fillRect(pic, sky);
    QRadialGradient sun(QPointF(pic.left() + 1050, pic.top() + 200), 140);
    sun.setColorAt(0, QColor(255, 240, 150));
    sun.setColorAt(1, QColor(255, 180, 40));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(pic.left() + 1050, pic.top() + 200), 120, 120);
    p.setBrush(QColor(60, 130, 50));
    p.drawEllipse(QRect(pic.left() - 200, pic.top() + 480, 1000, 700));
    p.setBrush(QColor(40, 100, 40));
    p.drawEllipse(QRect(pic.left() + 500, pic.top() + 540, 1100, 700));
    p.setClipping(false);

    drawText(p, 1860, 8, QColor(30, 30, 30));
    p.end();
    addNoise(img, 4);
    return img;
}

bool save(const QImage &page, const QString &path)
{
    QImage img = page;
    img.setDotsPerMeterX(qRound(Dpi / 0.0254));
    img.setDotsPerMeterY(qRound(Dpi / 0.0254));
    QImageWriter writer(path, "tiff");
    writer.setCompression(1);
    return writer.write(img);
}

const QStringList PageNames = {"page1-text.tif", "page2-grey.tif", "page3-colour.tif"};

// A page left by an interrupted run of an older version may be cut off: only
// a page that reads whole, at full size, counts.
bool complete(const QDir &dir)
{
    for (const QString &name : PageNames) {
        QImageReader reader(dir.filePath(name));
        if (reader.read().size() != QSize(Width, Height))
            return false;
    }
    return true;
}

// libtiff reports a cut-off page on standard error by itself; here one is
// expected and made again, so its complaint would only alarm.
bool completeQuietly(const QDir &dir)
{
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
    const bool whole = complete(dir);
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return whole;
}

} // namespace

// Makes FOLDER's three pages unless they are there and whole. They are drawn
// into a folder beside it and moved in only when all three are written, so an
// interruption never leaves a cut-off page under FOLDER.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (argc != 2) {
        err << "usage: make-samples FOLDER\n";
        return 2;
    }
    const QString target = QDir::cleanPath(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    const QDir dir(target);
    if (completeQuietly(dir))
        return 0;

    const QFileInfo where(target);
    QTemporaryDir part(where.absolutePath() + "/." + where.fileName() + ".part-XXXXXX");
    if (!part.isValid()) {
        err << "make-samples: cannot make a folder beside " << target << ": " << part.errorString() << "\n";
        return 1;
    }
    const QList<QImage> pages = {textPage(), greyPage(), colourPage()};
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (!save(pages.at(i), part.filePath(PageNames.at(i)))) {
            err << "make-samples: cannot write " << part.filePath(PageNames.at(i)) << "\n";
            return 1;
        }
    }

    if (!dir.exists()) {
        if (!QDir().rename(part.path(), target)) {
            err << "make-samples: cannot move " << part.path() << " to " << target << "\n";
            return 1;
        }
        part.setAutoRemove(false);
    } else {
        // An incomplete folder gets its pages replaced; anything else in it stays.
        for (const QString &name : PageNames) {
            QFile::remove(dir.filePath(name));
            if (!QFile::rename(part.filePath(name), dir.filePath(name))) {
                err << "make-samples: cannot move " << part.filePath(name) << " into " << target << "\n";
                return 1;
            }
        }
    }
    out << "Made " << QDir::current().relativeFilePath(target) << "/ with three pages to try: "
        << PageNames.join(", ") << "\n(see the README: \"A first conversion\").\n";
    return 0;
}
