// Draws three scan-like pages for a first try: a text page, a grey page on
// toned paper and a colour page with a picture.
#include "pagepainter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using morvex::fixtures::PageKind;

// A4 at the program's default resolution.
constexpr int Width = 2480;
constexpr int Height = 3508;

const QStringList Paragraph = {
    "Сканированные страницы занимают много места. Формат DjVu хранит",
    "текст отдельно от фона и картинок, поэтому книга в несколько сотен",
    "страниц помещается в несколько мегабайт и остаётся читаемой.",
    "Scanned pages take a lot of room. DjVu keeps the text apart from",
    "the background and the pictures, so a book of several hundred",
    "pages fits in a few megabytes and stays easy to read.",
};

QImage samplePage(PageKind kind, const QString &title, bool picture)
{
    morvex::fixtures::PageRecipe recipe;
    recipe.kind = kind;
    recipe.dpi = 300;
    recipe.widthMm = 210;
    recipe.heightMm = 297;
    recipe.picture = picture;
    return morvex::fixtures::drawPage(recipe, {title, Paragraph}).page;
}

bool save(const QImage &page, const QString &path)
{
    QImageWriter writer(path, "tiff");
    writer.setCompression(1);
    return writer.write(page);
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
    const QList<QImage> pages = {samplePage(PageKind::Bitonal, QStringLiteral("Страница 1 — текст"), false),
                                 samplePage(PageKind::GreyText, QStringLiteral("Страница 2 — серая"), false),
                                 samplePage(PageKind::ColourPicture, QStringLiteral("Страница 3 — цвет"), true)};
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
