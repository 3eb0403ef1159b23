/*
 * Builds the eight input-type filters, then runs the open dialog through the Desktop; a confirmed
 * run copies back the files, the first file's path and the chosen filter, while a cancel only
 * empties the file list.
 */
#include "ui/OpenDialog.h"

TOpenDialog::TOpenDialog()
    : Filter{
        {QStringLiteral("Файлы tiff"), QStringLiteral("*.tif; *.tiff")},
        {QStringLiteral("Файлы jpeg"), QStringLiteral("*.jpeg; *.jpg;")},
        {QStringLiteral("Файлы bmp"), QStringLiteral("*.bmp")},
        {QStringLiteral("Файлы gif"), QStringLiteral("*.gif")},
        {QStringLiteral("Файлы *.pnm; *.ppm; *.pgm"), QStringLiteral("*.pnm; *.ppm; *.pgm")},
        {QStringLiteral("Файлы pbm"), QStringLiteral("*.pbm")},
        {QStringLiteral("Файлы djvu"), QStringLiteral("*.djvu; *.djv")},
        {QStringLiteral("Все файлы"), QStringLiteral("*.*")},
    }
{
}

bool TOpenDialog::Execute(Desktop &desktop)
{
    const OpenFilesResult result = desktop.openFiles({Filter, FilterIndex, FileName});
    // A confirmed run with no files counts as a cancel; FileName and FilterIndex keep their
    // earlier values.
    if (!result.confirmed || result.files.isEmpty()) {
        Files.clear();
        return false;
    }
    Files = result.files;
    // The next Execute offers this path as the dialog's initial file name.
    FileName = Files.constFirst();
    FilterIndex = result.filterIndex;
    return true;
}
