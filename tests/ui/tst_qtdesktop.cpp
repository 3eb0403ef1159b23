/*
 * Checks the message QtDesktop::openWithShell reports when xdg-open fails, with a shell script
 * named xdg-open as the only program on PATH for each row. The script writes its first argument to
 * a file and then runs the row's command. Each row therefore sets the kind of failure and also
 * shows whether the path reached the launcher whole.
 */
#include "ui/QtDesktop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The shell open as the program really does it, with a stand-in xdg-open on
// PATH: no window opens, and what it answers is what the window logs.
class TestQtDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void failedOpenSaysWhy_data();
    void failedOpenSaysWhy();

private:
    QByteArray m_path;
};

void TestQtDesktop::initTestCase()
{
    // Saved so that cleanupTestCase can put it back, since each row overwrites it.
    m_path = qgetenv("PATH");
    // No desktop to fall back on when there is no xdg-open.
    for (const char *name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
}

void TestQtDesktop::cleanupTestCase()
{
    qputenv("PATH", m_path);
}

void TestQtDesktop::failedOpenSaysWhy_data()
{
    QTest::addColumn<QString>("script"); // empty: no xdg-open at all
    QTest::addColumn<QString>("reason"); // empty: any, but one is given
    QTest::newRow("no program for the type") << "exit 3" << "нет программы для файлов этого типа";
    QTest::newRow("program failed") << "exit 4" << "программа не смогла открыть файл";
    QTest::newRow("file missing") << "exit 2" << "файла нет";
    QTest::newRow("other code") << "exit 9" << "xdg-open завершился с кодом 9";
    // The shell kills itself, so the launcher ends on a signal rather than with an exit code.
    QTest::newRow("launcher killed") << "kill -KILL $$" << "xdg-open завершился аварийно";
    QTest::newRow("launcher cannot start") << "#!/nonexistent/sh" << "";
    QTest::newRow("no launcher") << QString() << "";
}

void TestQtDesktop::failedOpenSaysWhy()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    QTemporaryDir bin;
    const QString asked = bin.filePath(QStringLiteral("asked"));
    if (!script.isEmpty()) {
        QFile launcher(bin.filePath(QStringLiteral("xdg-open")));
        // A row that is itself a #! line becomes the whole script, naming an interpreter that does
        // not exist; any other row's command runs after a line that writes "$1" to the asked file.
        const QString text = script.startsWith(QLatin1String("#!"))
                                 ? script + '\n'
                                 : QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n%2\n").arg(asked, script);
        QVERIFY(launcher.open(QIODevice::WriteOnly) && launcher.write(text.toUtf8()) > 0);
        // Executable for the owner, so the search along PATH can run it.
        QVERIFY(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Only the temporary folder is searched, so no installed xdg-open can answer.
    qputenv("PATH", QFile::encodeName(bin.path()));

    QtDesktop desktop;
    QStringList failures;
    const QString file = bin.filePath(QStringLiteral("стр 1.djvu"));
    desktop.openWithShell(file, [&](const QString &why) { failures << why; });
    // Polled because the launch finishes later; the callback must fire exactly once.
    QTRY_COMPARE(failures.size(), 1);
    if (!reason.isEmpty())
        QCOMPARE(failures.constFirst(), reason);
    else
        QVERIFY(!failures.constFirst().isEmpty());
    // Only a script that reached its echo line has written the asked file; the space and the
    // Cyrillic in the name check that the path came through as one argument.
    if (!script.isEmpty() && !script.startsWith(QLatin1String("#!"))) {
        QFile got(asked);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(got.readAll()).trimmed(), file);
    }
}

QTEST_MAIN(TestQtDesktop)
#include "tst_qtdesktop.moc"
