// bench-tools [--pages=N] [--dpi=D]
// Generates N A4 pages of each kind (bitonal, grey text on toned paper, colour with
// a picture), codes them with documenttodjvu and with DjVuLibre directly (cjb2
// lossless on the thresholded page, c44 at its defaults on the whole page), and
// prints bytes and seconds per page, text fidelity, picture PSNR and the speed-up
// of two workers over one. Everything is measured in this one run.

#include "pagepainter.h"
#include "raster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

#include <cstdio>
#include <ctime>

using namespace morvex;
using namespace morvex::fixtures;

namespace {

// CPU time of this thread: on a machine shared with other jobs, wall time alone
// says more about the neighbours than about the code.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct KindResult {
    QString name;
    double bytes = 0, seconds1 = 0, seconds2 = 0, differ = 0, psnrDb = 0;
    double cjb2Bytes = 0, cjb2Seconds = 0, c44Bytes = 0, c44Seconds = 0, c44Differ = 0, c44Psnr = 0;
    double prepSeconds = 0, prepCpu = 0;
    bool picture = false;
};

double timedRun(const QString &program, const QStringList &args, const QString &workDir = {}, int workers = 0)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    if (workers) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVEX_WORKERS", QString::number(workers));
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start();
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(args.join(' ')));
        std::exit(1);
    }
    return s;
}

QImage decode(const QString &djvu, int page, const QString &tmp)
{
    timedRun("ddjvu", {"-format=ppm", QStringLiteral("-page=%1").arg(page), djvu, tmp});
    return QImage(tmp);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int pages = 20, dpi = 300;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith("--pages="))
            pages = a.mid(8).toInt();
        else if (a.startsWith("--dpi="))
            dpi = a.mid(6).toInt();
    }
    const QByteArray build = qgetenv("DIZEVU_BUILD_DIR");
    const QString encoder = QDir(build.isEmpty() ? QStringLiteral(MORVEX_TOOLS_DIR) : QString::fromLocal8Bit(build) + "/bin")
                                .filePath("documenttodjvu");
    QTemporaryDir work;
    std::printf("bench-tools: %d A4 pages of each kind at %d dpi, work folder %s\n", pages, dpi, qPrintable(work.path()));
    std::fflush(stdout);

    QList<KindResult> results;
    const QList<std::pair<PageKind, QString>> kinds = {
        {PageKind::Bitonal, "bitonal"}, {PageKind::GreyText, "grey text"}, {PageKind::ColourPicture, "colour+picture"}};
    for (const auto &[kind, name] : kinds) {
        KindResult res;
        res.name = name;
        res.picture = kind != PageKind::Bitonal;
        const QDir dir(work.filePath(QString::number(int(kind))));
        QDir().mkpath(dir.path());
        QList<QImage> cleanText, pictures;
        QList<QRect> textAreas, pictureRects;
        QStringList pageFiles;
        // Pages, and the baselines straight from DjVuLibre while each page is at hand.
        for (int i = 0; i < pages; ++i) {
            const DrawnPage d = drawPage({kind, dpi, 210, 297, 100 + i, true});
            cleanText << d.cleanText;
            textAreas << d.textArea;
            pictureRects << d.pictureRect;
            pictures << (d.pictureRect.isEmpty() ? QImage() : d.page.copy(d.pictureRect).convertToFormat(QImage::Format_RGB32));
            const QString tif = dir.filePath(QStringLiteral("page%1.tif").arg(i, 3, 10, QLatin1Char('0')));
            writeTiff(tif, {d.page});
            pageFiles << QFileInfo(tif).fileName();

            // In-process preparation of a mixed-raster page, as the encoder does it.
            QElapsedTimer prep;
            prep.start();
            const double cpu0 = threadCpuSeconds();
            if (kind != PageKind::Bitonal) {
                const bool grey = d.page.allGray();
                const Plane mask = textMask(luminance(d.page), dpi);
                const Layer fg = subsampledLayer(d.page, mask, true, 12, grey);
                const Layer bg = subsampledLayer(d.page, dilated(mask), false, 3, grey);
                writePbm(dir.filePath("prep-mask.pbm"), mask);
                writePnm(dir.filePath("prep-fg.pnm"), fg.image, grey);
                writePbm(dir.filePath("prep-fgm.pbm"), fg.dontCare);
                writePnm(dir.filePath("prep-bg.pnm"), bg.image, grey);
                writePbm(dir.filePath("prep-bgm.pbm"), bg.dontCare);
            } else {
                writePbm(dir.filePath("prep-mask.pbm"), thresholded(luminance(d.page), 128));
            }
            res.prepSeconds += prep.nsecsElapsed() / 1e9;
            res.prepCpu += threadCpuSeconds() - cpu0;

            const Plane grey = luminance(d.page);
            writePbm(dir.filePath("base.pbm"), thresholded(grey, kind == PageKind::Bitonal ? 128 : otsuThreshold(grey)));
            res.cjb2Seconds += timedRun("cjb2", {"-dpi", QString::number(dpi), dir.filePath("base.pbm"), dir.filePath("base-jb2.djvu")});
            res.cjb2Bytes += QFileInfo(dir.filePath("base-jb2.djvu")).size();
            if (kind != PageKind::Bitonal) {
                writePnm(dir.filePath("base.pnm"), d.page, d.page.allGray());
                res.c44Seconds += timedRun("c44", {"-dpi", QString::number(dpi), dir.filePath("base.pnm"), dir.filePath("base-c44.djvu")});
                res.c44Bytes += QFileInfo(dir.filePath("base-c44.djvu")).size();
                const QImage c44Page = decode(dir.filePath("base-c44.djvu"), 1, dir.filePath("dec.ppm"));
                res.c44Differ += differingShare(c44Page, d.cleanText, d.textArea, d.pictureRect);
                res.c44Psnr += psnr(d.page.copy(d.pictureRect), c44Page.copy(d.pictureRect), QRect(QPoint(), d.pictureRect.size()).adjusted(4, 4, -4, -4));
            }
        }
        QFile list(dir.filePath("list.txt"));
        list.open(QIODevice::WriteOnly);
        list.write(pageFiles.join('\n').toUtf8());
        list.close();

        const QString out = dir.filePath("ours.djvu");
        const QStringList args{"--profile=scan" + QString::number(dpi), "--filelist=list.txt", out};
        res.seconds1 = timedRun(encoder, args, dir.path(), 1);
        res.seconds2 = timedRun(encoder, args, dir.path(), 2);
        res.bytes = QFileInfo(out).size();
        for (int i = 0; i < pages; ++i) {
            const QImage page = decode(out, i + 1, dir.filePath("dec.ppm"));
            res.differ += differingShare(page, cleanText[i], textAreas[i], pictureRects[i]);
            if (!pictureRects[i].isEmpty())
                res.psnrDb += psnr(pictures[i], page.copy(pictureRects[i]), QRect(QPoint(), pictureRects[i].size()).adjusted(4, 4, -4, -4));
        }
        for (const QString &f : pageFiles)
            QFile::remove(dir.filePath(f));
        for (double *v : {&res.bytes, &res.seconds1, &res.seconds2, &res.differ, &res.psnrDb, &res.cjb2Bytes, &res.cjb2Seconds,
                          &res.c44Bytes, &res.c44Seconds, &res.c44Differ, &res.c44Psnr, &res.prepSeconds, &res.prepCpu})
            *v /= pages;
        results << res;
        std::printf("  %s done\n", qPrintable(name));
        std::fflush(stdout);
    }

    std::printf("\n%-15s %10s %8s %8s %8s %7s | %10s %8s | %10s %8s %8s %7s | %9s %9s %9s\n", "kind", "ours B/pg", "s/pg(2)",
                "s/pg(1)", "text%", "PSNR", "cjb2 B/pg", "s/pg", "c44 B/pg", "s/pg", "text%", "PSNR", "c44/ours", "prep s/pg", "prep cpu");
    double t1 = 0, t2 = 0;
    bool ok = true;
    for (const KindResult &r : results) {
        std::printf("%-15s %10.0f %8.3f %8.3f %8.3f %7s | %10.0f %8.3f | %10s %8s %8s %7s | %9s %9.3f %9.3f\n", qPrintable(r.name), r.bytes,
                    r.seconds2, r.seconds1, 100 * r.differ, r.picture ? qPrintable(QString::number(r.psnrDb, 'f', 1)) : "-",
                    r.cjb2Bytes, r.cjb2Seconds, r.picture ? qPrintable(QString::number(r.c44Bytes, 'f', 0)) : "-",
                    r.picture ? qPrintable(QString::number(r.c44Seconds, 'f', 3)) : "-",
                    r.picture ? qPrintable(QString::number(100 * r.c44Differ, 'f', 3)) : "-",
                    r.picture ? qPrintable(QString::number(r.c44Psnr, 'f', 1)) : "-",
                    r.picture ? qPrintable(QString::number(r.c44Bytes / r.bytes, 'f', 1)) : "-", r.prepSeconds, r.prepCpu);
        t1 += r.seconds1;
        t2 += r.seconds2;
    }
    const double speedup = t1 / t2;
    std::printf("\nspeed-up of 2 workers over 1: %.2f (%.3f s/page -> %.3f s/page)\n", speedup, t1 / results.size(), t2 / results.size());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the end: %.2f (cores: %d)\n", load[0], QThread::idealThreadCount());
    std::printf("\ntargets:\n");
    auto check = [&](bool pass, const QString &what) {
        ok = ok && pass;
        std::printf("  [%s] %s\n", pass ? "met " : "MISS", qPrintable(what));
    };
    for (const KindResult &r : results) {
        if (r.picture) {
            check(r.c44Bytes / r.bytes >= 30, QStringLiteral("%1: bytes <= 1/30 of whole-page c44 (%2x smaller)").arg(r.name).arg(r.c44Bytes / r.bytes, 0, 'f', 1));
            check(r.differ <= 0.01, QStringLiteral("%1: text differs in <= 1 percent of pixels (%2 percent)").arg(r.name).arg(100 * r.differ, 0, 'f', 3));
            check(r.psnrDb >= 30, QStringLiteral("%1: picture PSNR >= 30 dB (%2 dB)").arg(r.name).arg(r.psnrDb, 0, 'f', 1));
            check(r.prepSeconds <= 0.2, QStringLiteral("%1: in-process preparation <= 0.2 s/page (%2 s wall, %3 s CPU)").arg(r.name).arg(r.prepSeconds, 0, 'f', 3).arg(r.prepCpu, 0, 'f', 3));
        } else {
            check(r.bytes <= r.cjb2Bytes, QStringLiteral("%1: no larger than cjb2 lossless (%2 vs %3 B/page)").arg(r.name).arg(r.bytes, 0, 'f', 0).arg(r.cjb2Bytes, 0, 'f', 0));
        }
    }
    check(speedup >= 1.6, QStringLiteral("speed-up of 2 workers >= 1.6 (%1)").arg(speedup, 0, 'f', 2));
    return ok ? 0 : 1;
}
