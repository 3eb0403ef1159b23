#pragma once

#include "job/CommandLine.h"
#include "job/Paths.h"
#include "job/Profiles.h"

#include <QString>
#include <QStringList>

#include <optional>

// How the options of the two sheets become the tools' arguments. Pure: the
// handlers read the controls into these records and write back the results.
namespace Commands {

// One keyword per entry of the profile list, by position.
inline const QStringList ProfileKeywords = [] {
    QStringList keywords;
    for (const Profiles::Profile &p : Profiles::All)
        keywords << QString::fromUtf8(p.keyword.data(), qsizetype(p.keyword.size()));
    return keywords;
}();

// One keyword per entry of the text-quality list; the first entry, the
// encoder's default, adds no argument and has none.
inline const QStringList QualityKeywords = {
    QString(),
    QStringLiteral("lossless"),
    QStringLiteral("quasilossless"),
    QStringLiteral("conservative"),
    QStringLiteral("lossy"),
    QStringLiteral("aggressive"),
};

inline const QString Only300Message =
    QStringLiteral("Выбраный профиль поддерживает разрешение 300 DPI");
inline const QString Only200Or300Message =
    QStringLiteral("Выбраный профиль поддерживает разрешение 200 или 300 DPI");

inline const QString EncoderLogHeader = QStringLiteral("Профиль для кодирования: ");
inline const QString OutputLogPrefix = QStringLiteral("Выходной файл: ");
inline const QString FgQualityCaption = QStringLiteral(" --fg-quality=");

using DpiRule = Profiles::DpiRule;
DpiRule dpiRuleOf(int profile);

// The text of the selected resolution entry; empty when none is selected,
// so a typed resolution counts as none.
QString dpiText(int selectedIndex, const QString &selectedEntryText);

struct EncoderOptions
{
    QString dpiText;
    int profile = -1;   // selected position of the profile list, -1 for none
    int quality = -1;   // selected position of the quality list, -1 for none
    bool jb2 = false;   // "* Параметры добавить к профилю" ticked
    QString jb2Format;  // what the JB2 box shows, typed or picked
};

struct EncoderArguments
{
    CommandLine args;
    QString refusal;    // the message for a resolution the profile refuses; empty when none
};

// The option arguments: profile, quality, JB2 format. A refused resolution
// costs only the profile argument.
EncoderArguments encoderArguments(const EncoderOptions &options);

// The foreground-quality slider's enabled state after a run of the encoder
// options: on for a bitonal JB2 format, off while no JB2 format is added,
// otherwise left as it is.
std::optional<bool> fgSliderEnabled(bool jb2, int jb2Index);
inline QString fgQualityCaption(int position)
{
    return FgQualityCaption + QString::number(position);
}

struct EncoderOperands
{
    int selectionCount = 0; // files chosen in the last confirmed open dialog
    bool separate = false;  // "Раздельно"
    QString inName;
    QString outDir;
    QString outName;
};

struct EncoderCommand
{
    CommandLine command;    // the whole argument list of the run
    QString inName;         // the input name the command carries
};

// " --verbose " in front of the options, then the operands: the file list
// for several files made into one document, otherwise the current input;
// then the output. Input and output each as an operand (OperandPath).
EncoderCommand encoderCommand(const CommandLine &options, const EncoderOperands &operands,
                              PathStyle style = NativeStyle);

struct DecoderOptions
{
    QString format;        // output format box's text
    QString dpiText;
    QString pageRange;     // page number box's text
    int rotateIndex = 0;   // selected angle position, -1 for none
    QString rotateText;    // angle box's text
    bool bitonal = false;
    QString threshold;     // threshold box's text, as typed
    bool gray = false;
    bool resize = false;
    QString width;         // width box's text, as typed
    QString height;        // height box's text, as typed
};

CommandLine decoderArguments(const DecoderOptions &options);

// The decoder's whole command: `toolArgs` (already led by " --verbose "), then
// the input name and the output folder, each as an operand (OperandPath).
CommandLine decoderCommand(const CommandLine &toolArgs, const QString &inName,
                           const QString &outDir, PathStyle style = NativeStyle);

// " --verbose " with its two blanks in front of `options`.
CommandLine withVerbose(const CommandLine &options);

} // namespace Commands
