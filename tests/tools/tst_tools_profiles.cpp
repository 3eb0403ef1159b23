// Every command line the window can compose, read by the encoder's own parser.
#include "commands/Commands.h"
#include "encodeoptions.h"
#include "profilefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestToolsProfiles : public QObject
{
    Q_OBJECT

private slots:
    void windowCommandsParse_data();
    void windowCommandsParse();
    void profileFileNamesEveryFamily();
    void helpAndManualNameEveryProfile();
};

namespace {

// The window's resolution list, and a typed resolution that selects none.
const QStringList kResolutions = {"600", "500", "400", "300", "200", "150", "100", ""};

// What the window's quality list means, entry by entry.
const QList<std::optional<morvex::Quality>> kQualityMeaning = {
    std::nullopt, morvex::Quality::Lossless, morvex::Quality::QuasiLossless,
    morvex::Quality::Conservative, morvex::Quality::Lossy, morvex::Quality::Aggressive};

// The window's JB2 format names paired with the format the parser must return; the loop's index -1
// stands for JB2 left unchecked.
const QList<std::pair<QString, morvex::Jb2Format>> kJb2Meaning = {
    {"bitonal", morvex::Jb2Format::Bitonal}, {"color", morvex::Jb2Format::Color},
    {"none", morvex::Jb2Format::None}};

} // namespace

void TestToolsProfiles::windowCommandsParse_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("dpi");
    // One row for each profile and each resolution entry; the profile's position in Profiles::All
    // is also the number compared with the parsed family.
    for (int p = 0; p < int(Profiles::All.size()); ++p)
        for (const QString &dpi : kResolutions)
            QTest::addRow("%d at '%s'", p, qPrintable(dpi)) << p << dpi;
}

void TestToolsProfiles::windowCommandsParse()
{
    QFETCH(int, profile);
    QFETCH(QString, dpi);
    const auto &row = Profiles::All[std::size_t(profile)];
    // The list entry tells the user which resolutions it takes.
    const QString shown = QString::fromUtf8(row.displayName.data(), qsizetype(row.displayName.size()));
    // The display name's suffix gives the allowed resolutions: "(300)" allows only "300",
    // "(200,300)" allows those two, and any other name allows every entry, including an empty one.
    const bool only300 = shown.endsWith(QLatin1String("(300)"));
    const bool only200Or300 = shown.endsWith(QLatin1String("(200,300)"));
    const bool allowed = only300 ? dpi == "300" : only200Or300 ? (dpi == "200" || dpi == "300") : true;
    // An empty resolution is expected to reach the parser as 0.
    const int expectedDpi = dpi.isEmpty() ? 0 : dpi.toInt();

    for (int quality = 0; quality < kQualityMeaning.size(); ++quality) {
        // jb2 runs from -1 so each quality is also tried with JB2 off, which must parse as
        // Jb2Format::Auto.
        for (int jb2 = -1; jb2 < kJb2Meaning.size(); ++jb2) {
            const QString what = QStringLiteral("quality %1, JB2 %2").arg(quality).arg(jb2);
            Commands::EncoderOptions options;
            options.dpiText = dpi;
            options.profile = profile;
            options.quality = quality;
            options.jb2 = jb2 >= 0;
            if (jb2 >= 0)
                options.jb2Format = kJb2Meaning.at(jb2).first;
            const Commands::EncoderArguments args = Commands::encoderArguments(options);
            // A refusal must appear exactly when the resolution is not allowed; refused
            // combinations check the message and build no command.
            QVERIFY2(args.refusal.isEmpty() == allowed, qPrintable(what));
            if (!allowed) {
                QCOMPARE(args.refusal, only300 ? Commands::Only300Message : Commands::Only200Or300Message);
                continue;
            }
            Commands::EncoderOperands operands;
            // The space in the paths checks that each file name survives the command and its
            // argument list as a single argument.
            operands.inName = QStringLiteral("/scans/page 1.tif");
            operands.outDir = QStringLiteral("/out");
            operands.outName = QStringLiteral("page 1.djvu");
            // Posix path style joins the output folder and name with a slash, giving the
            // "/out/page 1.djvu" compared below.
            const Commands::EncoderCommand command = Commands::encoderCommand(args.args, operands, PathStyle::Posix);

            auto parsed = morvex::parseEncoderArgs(command.command.arguments());
            if (auto *f = std::get_if<morvex::Failure>(&parsed))
                QFAIL(qPrintable(what + ": " + command.command.text() + ": " + f->name + " " + f->parameter));
            const morvex::EncodeOptions &o = std::get<morvex::EncodeOptions>(parsed);
            // Every command the window builds here must ask for verbose output.
            QVERIFY(o.verbose);
            QCOMPARE(int(o.profile.family), profile);
            QCOMPARE(o.profile.dpi, only300 ? 300 : expectedDpi);
            // Quality entry 0 means no quality, so none may be passed and qualityGiven must be
            // false.
            QCOMPARE(o.qualityGiven, kQualityMeaning.at(quality).has_value());
            if (o.qualityGiven)
                QCOMPARE(o.quality, *kQualityMeaning.at(quality));
            QCOMPARE(o.jb2, jb2 >= 0 ? kJb2Meaning.at(jb2).second : morvex::Jb2Format::Auto);
            QCOMPARE(o.input, QStringLiteral("/scans/page 1.tif"));
            QCOMPARE(o.output, QStringLiteral("/out/page 1.djvu"));
        }
    }
}

void TestToolsProfiles::profileFileNamesEveryFamily()
{
    // The shipped file tells the user the families it takes: each one there is
    // read as its own family, and each family is there.
    QFile shipped(QStringLiteral(PROFILES_INI));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(shipped.readAll());
    // A lazy match from the "# family:" line to the next "# quality:" line; (?:.|\n) is used
    // because "." alone does not match a newline.
    const auto m = QRegularExpression(QStringLiteral("# family:((?:.|\\n)*?)\\n# quality:")).match(text);
    QVERIFY(m.hasMatch());
    // Removing the comment marks and simplifying joins the wrapped lines, so "# family: a, b,\n#
    // c" becomes "a, b, c" and splits into three names.
    QStringList named = m.captured(1).remove(QLatin1Char('#')).simplified().split(QStringLiteral(", "));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int families = 0;
    for (const Profiles::Profile &row : Profiles::All) {
        // The My family is left out of both the file check and the count.
        if (row.family == Profiles::Family::My)
            continue;
        ++families;
        const QString name = QString::fromUtf8(row.familyName.data(), qsizetype(row.familyName.size()));
        QVERIFY2(named.contains(name), qPrintable(name));
        QFile file(dir.filePath(name + ".ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A minimal profile with only a family key, so the family read back can come only from
        // that name.
        file.write("[my_]\nfamily = " + name.toUtf8() + "\n");
        file.close();
        const auto read = morvex::readProfileFile(file.fileName());
        QVERIFY2(std::holds_alternative<morvex::OwnProfile>(read), qPrintable(name));
        QCOMPARE(std::get<morvex::OwnProfile>(read).family, row.family);
    }
    // Since every family was found in the list, equal counts leave no extra names in it unless one
    // is repeated.
    QCOMPARE(named.size(), families);
}

void TestToolsProfiles::helpAndManualNameEveryProfile()
{
    QProcess help;
    help.start(QDir(QStringLiteral(MORVEX_TOOLS_DIR)).filePath(QStringLiteral("documenttodjvu")), {"--help"});
    QVERIFY(help.waitForFinished());
    QCOMPARE(help.exitCode(), 0);
    const QString usage = QString::fromUtf8(help.readAllStandardOutput());
    // Takes the text after "--profile=" up to the next line that starts a new "--" option, and
    // simplifies it so wrapped lines become one line.
    const QString profiles = usage.section(QStringLiteral("--profile="), 1).section(QStringLiteral("\n  --"), 0, 0)
                                 .simplified();
    QFile page(QStringLiteral(ENCODER_MAN_PAGE));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll());
    for (const Profiles::Profile &row : Profiles::All) {
        const QString name = QString::fromUtf8(row.name.data(), qsizetype(row.name.size()));
        // The name must stand alone between the start or end and a separator, so a name found only
        // inside a longer one does not count.
        const QString word = QStringLiteral("(^|[ ,;:])%1([ ,;]|$)").arg(QRegularExpression::escape(name));
        QVERIFY2(profiles.contains(QRegularExpression(word)), qPrintable(name + " missing from --help: " + profiles));
        // roff writes a minus as "\-" and names after .B or .BR, quoted when listed.
        const QString roff = QRegularExpression::escape(QString(name).replace(QLatin1Char('-'), QStringLiteral("\\-")));
        // Multiline matching lets ^ find each line starting with .B or .BR, with the name either
        // first or after other words or a quote.
        const QRegularExpression named(QStringLiteral("^\\.BR? (.*[ \"])?%1([ \"]|$)").arg(roff),
                                       QRegularExpression::MultilineOption);
        QVERIFY2(manual.contains(named), qPrintable(name + " missing from the manual page"));
    }
}

QTEST_GUILESS_MAIN(TestToolsProfiles)
#include "tst_tools_profiles.moc"
