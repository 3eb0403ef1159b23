/*
 * Turns option records read from the two sheets into tool argument lists without touching any
 * control. Encoder options yield profile, quality and JB2 arguments plus a possible refusal text.
 * encoderCommand then puts --verbose in front and adds the input (or the file list) and the output
 * operand. Decoder options yield their own arguments, and decoderCommand adds the input and
 * output-folder operands.
 */
#include "commands/Commands.h"

#include "selection/Selection.h"

namespace Commands {

DpiRule dpiRuleOf(int profile)
{
    // Any out-of-range position, including -1 for no selection, imposes no resolution rule.
    if (profile < 0 || profile >= int(Profiles::All.size()))
        return DpiRule::Any;
    return Profiles::All[std::size_t(profile)].rule;
}

QString dpiText(int selectedIndex, const QString &selectedEntryText)
{
    return selectedIndex < 0 ? QString() : selectedEntryText;
}

EncoderArguments encoderArguments(const EncoderOptions &o)
{
    EncoderArguments result;
    const QString profile = QStringLiteral("--profile=");

    // Without a valid profile position no profile argument is added, but quality and JB2 still
    // are.
    if (o.profile >= 0 && o.profile < ProfileKeywords.size()) {
        const QString &keyword = ProfileKeywords.at(o.profile);
        switch (dpiRuleOf(o.profile)) {
        case DpiRule::Any:
            // The resolution is glued to the keyword with no separator, so keyword "kw" and "600"
            // give --profile=kw600; an empty resolution leaves the bare keyword.
            result.args.append(profile + keyword + o.dpiText);
            break;
        case DpiRule::Only300:
            // These profiles take no resolution suffix; the resolution is only checked.
            if (o.dpiText == QLatin1String("300"))
                result.args.append(profile + keyword);
            else
                result.refusal = Only300Message;
            break;
        // Here an accepted resolution is appended, as for Any.
        case DpiRule::Only200Or300:
            if (o.dpiText == QLatin1String("200") || o.dpiText == QLatin1String("300"))
                result.args.append(profile + keyword + o.dpiText);
            else
                result.refusal = Only200Or300Message;
            break;
        }
    }

    // Position 0 (the encoder's default) and -1 add nothing; position 3 adds --conservative.
    if (o.quality > 0 && o.quality < QualityKeywords.size())
        result.args.append(QStringLiteral("--") + QualityKeywords.at(o.quality));

    if (o.jb2)
        result.args.append(QStringLiteral("--jb2-format=") + o.jb2Format);

    return result;
}

std::optional<bool> fgSliderEnabled(bool jb2, int jb2Index)
{
    if (!jb2)
        return false;
    // Index 0 of the JB2 list turns the slider on. Any other index, including -1 for a typed
    // format, leaves it as it is.
    if (jb2Index == 0)
        return true;
    return std::nullopt;
}

CommandLine withVerbose(const CommandLine &options)
{
    CommandLine line;
    line.append(QStringLiteral("--verbose"), QStringLiteral(" "), QStringLiteral(" "));
    line.append(options);
    return line;
}

EncoderCommand encoderCommand(const CommandLine &options, const EncoderOperands &op,
                              PathStyle style)
{
    // inName keeps the given input and is replaced only in the file-list case.
    EncoderCommand result{withVerbose(options), op.inName};
    const QString output = OperandPath(JoinPath(op.outDir, op.outName, style), style);

    // "Вместе" makes one document only of a real multiple selection; with
    // fewer files it converts the current input like "Раздельно".
    if (op.selectionCount > 1 && !op.separate) {
        // The tool reads its inputs from the list file, and that list's name becomes the job's
        // input name.
        result.command.append(QStringLiteral("--filelist=") + Selection::FileListName);
        result.inName = Selection::FileListName;
    } else {
        // An input starting with "-" gets a "./" prefix, so the tool does not read it as an
        // option.
        result.command.append(OperandPath(op.inName, style));
    }
    result.command.append(output);
    return result;
}

CommandLine decoderArguments(const DecoderOptions &o)
{
    CommandLine args;
    args.append(QStringLiteral("--output-format=") + o.format);
    args.append(QStringLiteral("--dpi=") + o.dpiText);
    // An empty page range adds no --page-range argument.
    if (!o.pageRange.isEmpty())
        args.append(QStringLiteral("--page-range=") + o.pageRange);
    // The angle text goes in whenever the first position is not selected, so a typed angle (index
    // -1) is passed too.
    if (o.rotateIndex != 0)
        args.append(QStringLiteral("--rotate=") + o.rotateText);
    if (o.bitonal)
        args.append(QStringLiteral("--tobitonal=") + o.threshold);
    if (o.gray)
        args.append(QStringLiteral("--togray"));
    // Width and height go in as typed, so 50 and 75 give --resize=50%x75%.
    if (o.resize)
        args.append(QStringLiteral("--resize=") + o.width + QStringLiteral("%x") + o.height
                    + QLatin1Char('%'));
    return args;
}

CommandLine decoderCommand(const CommandLine &toolArgs, const QString &inName,
                           const QString &outDir, PathStyle style)
{
    CommandLine line = toolArgs;
    line.append(OperandPath(inName, style));
    line.append(OperandPath(outDir, style));
    return line;
}

} // namespace Commands
