// Draws three scan-like pages for a first try: a text page, a grey page on
// toned paper and a colour page with a picture.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

namespace {

constexpr int Dpi = 200;
constexpr int Width = 1654;  // A4 at 200 dpi
constexpr int Height = 2339;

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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: make-samples FOLDER\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        err << "cannot create " << dir.path() << "\n";
        return 1;
    }
    const struct { const char *name; QImage image; } pages[] = {
        {"page1-text.tif", textPage()},
        {"page2-grey.tif", greyPage()},
        {"page3-colour.tif", colourPage()},
    };
    for (const auto &page : pages) {
        if (!save(page.image, dir.filePath(QString::fromLatin1(page.name)))) {
            err << "cannot write " << dir.filePath(QString::fromLatin1(page.name)) << "\n";
            return 1;
        }
    }
    return 0;
}
