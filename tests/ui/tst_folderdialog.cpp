/*
 * Drives a shown FolderDialog in a temporary directory that holds one folder and one file, typing
 * into its name box and pressing its Open button the way a user would. Shown builds the directory
 * and finds the dialog's own widgets by object name. Each test then checks the dialog's result and
 * chosenFolder(), which is the directory path joined with the typed text. The last test installs
 * an accept check and confirms that a refusal leaves the dialog open with its text in place, and
 * that a later approval closes it.
 */
#include "ui/FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void handsBackFolders_data();
    void handsBackFolders();
    void acceptButtonForWhatIsTyped_data();
    void acceptButtonForWhatIsTyped();
    void refusedFolderKeepsTheChooserOpen();
};

namespace {

// The chooser shown as the user sees it, not run modally, so nothing blocks.
struct Shown
{
    // Declared before the dialog, so the dialog is destroyed first and the directory it lists is
    // removed only afterwards.
    QTemporaryDir dir;
    FolderDialog dialog;
    QLineEdit *name = nullptr;
    QPushButton *accept = nullptr;

    Shown()
    {
        QDir(dir.path()).mkdir(QStringLiteral("есть"));
        // Opened for writing and closed when it goes out of scope, which leaves an empty file that
        // the dialog must refuse as a folder.
        QFile file(dir.filePath(QStringLiteral("файл.txt")));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the chooser's fixture file");
        // Set before showing, so the first listing is the fixture directory.
        dialog.setDirectory(dir.path());
        dialog.show();
        // Found by the object names the dialog gives its own widgets; either pointer stays null
        // when not found, and each test checks it before use.
        name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
            accept = box->button(QDialogButtonBox::Open);
    }
    // Key by key, as the user types; QTest::keyClicks takes Latin-1 only.
    void type(const QString &text)
    {
        name->setFocus();
        // Selecting first makes the first key replace whatever the box already held.
        name->selectAll();
        // One key event per UTF-16 unit, so the dialog sees each character arrive and reacts as it
        // would to typing.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, name, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
};

} // namespace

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
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QVERIFY(s.name);
    // Set directly rather than typed, then accepted without the button.
    s.name->setText(typed);
    s.dialog.accept();

    QCOMPARE(s.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(s.dialog.chosenFolder(), s.dir.path() + "/" + typed);
    QCOMPARE(QFileInfo::exists(s.dialog.chosenFolder()), exists); // nothing made here
}

void TestFolderDialog::acceptButtonForWhatIsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("existing folder") << "есть" << true;
    QTest::newRow("folder to be made") << "новая папка" << true;
    QTest::newRow("folder to be made inside one") << "есть/новая" << true;
    QTest::newRow("existing file") << "файл.txt" << false;
}

// The button takes what Enter takes: a folder that is not there yet too.
void TestFolderDialog::acceptButtonForWhatIsTyped()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QVERIFY(s.name && s.accept);
    s.type(typed);
    QCOMPARE(s.name->text(), typed);
    // Polled, since the button's state may follow the typed text only after the event loop has
    // run.
    QTRY_COMPARE(s.accept->isEnabled(), enabled);
    // The file row stops here, because a disabled button cannot be clicked.
    if (!enabled)
        return;
    QTest::mouseClick(s.accept, Qt::LeftButton);
    QCOMPARE(s.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(s.dialog.chosenFolder(), s.dir.path() + "/" + typed);
}

// "Нет" to the question: the user is still in the chooser, with the typed
// text where it was; a later "Да" takes it.
void TestFolderDialog::refusedFolderKeepsTheChooserOpen()
{
    Shown s;
    QStringList asked;
    bool answer = false;
    // Captures asked and answer by reference, so flipping answer between the two clicks changes
    // what the second click gets.
    s.dialog.setAcceptCheck([&](const QString &folder) {
        asked << folder;
        return answer;
    });
    QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
    QVERIFY(s.name && s.accept);
    s.type(QStringLiteral("новая"));
    const QString wanted = s.dir.path() + QStringLiteral("/новая");

    QTRY_VERIFY(s.accept->isEnabled());
    QTest::mouseClick(s.accept, Qt::LeftButton);
    QCOMPARE(asked, QStringList{wanted});
    QVERIFY(s.dialog.isVisible());
    // Nothing has been accepted yet, so the result is still QDialog's initial Rejected.
    QCOMPARE(s.dialog.result(), int(QDialog::Rejected));
    QCOMPARE(s.name->text(), QStringLiteral("новая"));
    QVERIFY(s.dialog.chosenFolder().isEmpty());

    answer = true;
    QTest::mouseClick(s.accept, Qt::LeftButton);
    QCOMPARE(asked, (QStringList{wanted, wanted}));
    QVERIFY(!s.dialog.isVisible());
    QCOMPARE(s.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(s.dialog.chosenFolder(), wanted);
}

QTEST_MAIN(TestFolderDialog)
#include "tst_folderdialog.moc"
