#include "ui/FolderDialog.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class TestFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void handsBackFolders_data();
    void handsBackFolders();
};

void TestFolderDialog::handsBackFolders_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("exists");
    QTest::newRow("existing folder") << "есть" << true;
    QTest::newRow("folder to be made") << "новая папка/внутри" << false;
}

// Typed into the dialog's name box and confirmed as the user would.
void TestFolderDialog::handsBackFolders()
{
    QFETCH(QString, typed);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("есть"));

    FolderDialog dialog;
    dialog.setDirectory(dir.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(name);
    name->setText(typed);
    dialog.accept();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosenFolder(), dir.path() + "/" + typed);
    QCOMPARE(QFileInfo::exists(dialog.chosenFolder()), exists); // nothing made here
}

QTEST_MAIN(TestFolderDialog)
#include "tst_folderdialog.moc"
