// What the program shows of Qt itself: its standard texts in Russian, the
// real open dialog with the window's file types, and its icon.
#include "app/AppIcon.h"
#include "app/Translation.h"
#include "ui/OpenDialog.h"
#include "ui/QtDesktop.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Texts of Qt's own that a user meets: a message box's buttons, the file
// dialog's labels and buttons, a line edit's context menu.
QStringList qtTexts()
{
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    return {box.button(QMessageBox::Ok)->text(), box.button(QMessageBox::Cancel)->text(),
            box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
            dialog.findChild<QLabel *>("lookInLabel")->text(),
            dialog.findChild<QLabel *>("fileNameLabel")->text(),
            dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->text(),
            menu->actions().constFirst()->text()};
}

QStringList displayTexts()
{
    QStringList texts;
    for (const FileFilter &f : TOpenDialog().Filter)
        texts << f.display;
    return texts;
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void qtSpeaksRussian();
    void iconIsTheSvgDrawnAtEachSizeXIsGiven();
    void openDialogShowsTheTypesTexts();
    void chosenTypeFiltersAndComesBack_data();
    void chosenTypeFiltersAndComesBack();
};

void TestDesktop::qtSpeaksRussian()
{
    const QStringList english = {"OK", "Cancel", "&Yes", "&No", "Look in:", "File &name:", "Cancel", "&Undo\tCtrl+Z"};
    QCOMPARE(qtTexts(), english);

    // A missing translation is no reason to stop: Qt stays English.
    QTemporaryDir empty;
    QVERIFY(!installQtTranslation(*qApp, empty.path()));
    QCOMPARE(qtTexts(), english);

    QVERIFY(installQtTranslation(*qApp));
    // "OK" is the same in both.
    QCOMPARE(qtTexts(), (QStringList{"OK", "Отмена", "&Да", "&Нет", "Перейти к:", "&Имя файла:", "Отмена",
                                   "&Отменить действие\tCtrl+Z"}));
}

void TestDesktop::iconIsTheSvgDrawnAtEachSizeXIsGiven()
{
    // X is handed a scalable icon drawn at these sizes, smallest first; the
    // program hands it pictures drawn when it was built, and they must be
    // those very drawings.
    const QIcon svg(QStringLiteral(DIZEVU_SOURCE_DIR "/dist/dizevu.svg"));
    const QIcon icon = appIcon();
    const QList<QSize> sizes{{16, 16}, {32, 32}, {64, 64}, {128, 128}};
    QCOMPARE(icon.availableSizes(), sizes);
    for (const QSize &size : sizes) {
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        const QImage drawn = svg.pixmap(size, 1.0).toImage().convertToFormat(premultiplied);
        QVERIFY(!drawn.isNull());
        QCOMPARE(icon.pixmap(size, 1.0).toImage().convertToFormat(premultiplied), drawn);
    }
}

void TestDesktop::openDialogShowsTheTypesTexts()
{
    QFileDialog dialog;
    QtDesktop::setUpOpenDialog(dialog, {TOpenDialog().Filter, 7, {}});
    auto *types = dialog.findChild<QComboBox *>("fileTypeCombo");
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
        shown << types->itemText(i);

    QCOMPARE(shown, (QStringList{"Файлы tiff", "Файлы jpeg", "Файлы bmp", "Файлы gif",
                                 "Файлы *.pnm; *.ppm; *.pgm", "Файлы pbm", "Файлы djvu", "Все файлы"}));
    QCOMPARE(shown, displayTexts());
    QCOMPARE(types->currentText(), QStringLiteral("Файлы djvu"));
    QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
}

void TestDesktop::chosenTypeFiltersAndComesBack_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("tiff") << 1 << QStringList{"a.tif", "b.tiff"};
    QTest::newRow("jpeg") << 2 << QStringList{"c.jpg", "d.jpeg"};
    QTest::newRow("bmp") << 3 << QStringList{"e.bmp"};
    QTest::newRow("gif") << 4 << QStringList{"f.gif"};
    QTest::newRow("pnm ppm pgm") << 5 << QStringList{"g.pnm", "h.ppm", "i.pgm"};
    QTest::newRow("pbm") << 6 << QStringList{"j.pbm"};
    QTest::newRow("djvu") << 7 << QStringList{"k.djvu", "l.djv"};
    QTest::newRow("all, also without a dot")
        << 8 << QStringList{"a.tif", "b.tiff", "c.jpg", "d.jpeg", "e.bmp", "f.gif", "g.pnm", "h.ppm",
                            "i.pgm", "j.pbm", "k.djvu", "l.djv", "m.png", "noext"};
}

// The user opens the dialog on the first type and steps down the list to
// another: the folder shows only that type's files, and its number comes back.
void TestDesktop::chosenTypeFiltersAndComesBack()
{
    QFETCH(int, index);
    QFETCH(QStringList, listed);

    QTemporaryDir dir;
    for (const char *name : {"a.tif", "b.tiff", "c.jpg", "d.jpeg", "e.bmp", "f.gif", "g.pnm", "h.ppm", "i.pgm",
                             "j.pbm", "k.djvu", "l.djv", "m.png", "noext"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QFileDialog dialog;
    QtDesktop::setUpOpenDialog(dialog, {TOpenDialog().Filter, 1, dir.filePath("a.tif")});
    dialog.show();
    auto *types = dialog.findChild<QComboBox *>("fileTypeCombo");
    QCOMPARE(types->currentIndex(), 0);
    for (int i = 1; i < index; ++i)
        QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(types->currentIndex(), index - 1);

    auto *view = dialog.findChild<QAbstractItemView *>("listView");
    const auto names = [view] {
        QStringList shown;
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            shown << view->model()->index(r, 0, root).data().toString();
        shown.sort();
        return shown;
    };
    QTRY_COMPARE(names(), listed);
    QCOMPARE(QtDesktop::chosenFilterIndex(dialog, -1), index);
}

int main(int argc, char *argv[])
{
    // Qt must speak Russian because the program asks, not because the system does.
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    TestDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
