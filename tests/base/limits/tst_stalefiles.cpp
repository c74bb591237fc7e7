/*
 * Writes a file with its modification time set back, then checks whether StaleFiles picks it out
 * as a leftover and deletes it. init() runs before each row and lays out a new folder with a
 * launcher executable in it, so rows share no files. sweep_data() gives the path, age, note and
 * expected fate, and sweep() plays them out. It calls find() before StaleFiles::sweep(), because
 * after the deletion there would be nothing left to list.
 */
#include "base/stalefiles.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class TestStaleFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sweep_data();
    void sweep();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_game;
    QString m_exe;
};

void TestStaleFiles::init()
{
    // Assigning the new folder destroys the QTemporaryDir of the previous row, which removes its
    // files from the disk.
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_game = m_tmp->filePath(QStringLiteral("game"));
    m_exe = m_tmp->filePath(QStringLiteral("bin/tarnwick-launcher"));
    QVERIFY(TestFiles::writeFile(m_exe, "the running build"));
}

void TestStaleFiles::sweep_data()
{
    QTest::addColumn<QString>("relative"); // under the temporary folder
    QTest::addColumn<qint64>("age"); // seconds since the last write
    QTest::addColumn<bool>("note"); // with the "<file>.source" note of a resumable download
    QTest::addColumn<bool>("removed"); // the file, and its note with it

    // The 30 seconds are literal, so the fresh rows hold only while MIN_AGE_SECS is larger. The
    // other two follow the constants, and old must also stay below RESUMABLE_MAX_AGE_SECS, or the
    // resumable rows that expect to be kept would fail.
    const qint64 fresh = 30;
    const qint64 old = StaleFiles::MIN_AGE_SECS + 60;
    const qint64 ancient = StaleFiles::RESUMABLE_MAX_AGE_SECS + 60;
    const auto row = [](const char *name, const char *path, qint64 age, bool note, bool removed) {
        QTest::newRow(name) << QString::fromLatin1(path) << age << note << removed;
    };
    row("runtime archive of a killed run", "game/runtime/jre-download.zip", old, false, true);
    row("runtime archive still being written", "game/runtime/jre-download.zip", fresh, false,
        false);
    row("jar download of an earlier build", "game/versions/1.0/tarnwick-1.0.jar.a1B2c3", old, false,
        true);
    row("jar download of an earlier build still running",
        "game/versions/1.0/tarnwick-1.0.jar.a1B2c3", fresh, false, false);
    row("jar part nothing can resume", "game/versions/1.0/tarnwick-1.0.jar.part", old, false, true);
    row("jar part still being written", "game/versions/1.0/tarnwick-1.0.jar.part", fresh, false,
        false);
    // Same path and age as the removed part above: the note alone keeps it, until it passes the
    // longer limit in the next row.
    row("resumable jar part", "game/versions/1.0/tarnwick-1.0.jar.part", old, true, false);
    row("resumable jar part nobody came back for", "game/versions/1.0/tarnwick-1.0.jar.part",
        ancient, true, true);
    // Here the note is the row's own file, so the note column stays false and no part is written
    // beside it.
    row("note without its jar part", "game/versions/1.0/tarnwick-1.0.jar.part.source", old, false,
        true);
    row("the jar itself", "game/versions/1.0/tarnwick-1.0.jar", old, false, false);
    row("a user's backup of the jar", "game/versions/1.0/tarnwick-1.0.jar.old", old, false, false);
    row("unpacked file in the making", "game/runtime/jdk-11/lib/.tarnwick-Zx9Yw8", old, false,
        true);
    row("link in the making", "game/runtime/jre-11/bin/java.tarnwick-link", old, false, true);
    row("a runtime's own file", "game/runtime/jre-11/lib/modules", old, false, false);
    row("update part nothing can resume", "bin/tarnwick-launcher.part", old, false, true);
    row("update part still being written", "bin/tarnwick-launcher.part", fresh, false, false);
    row("resumable update part", "bin/tarnwick-launcher.part", old, true, false);
    row("resumable bundle part nobody came back for", "bin/tarnwick-launcher.zip.part", ancient,
        true, true);
    row("bundle part nothing can resume", "bin/tarnwick-launcher.zip.part", old, false, true);
    row("note without its update part", "bin/tarnwick-launcher.part.source", old, false, true);
    // The .part ending is not enough in the executable's folder; the name has to belong to the
    // launcher.
    row("another program's part", "bin/other.part", old, false, false);
    row("a file beside the game folder", "game/options.txt", old, false, false);
    row("an archive outside the runtime folder", "game/jre-download.zip", old, false, false);
}

void TestStaleFiles::sweep()
{
    QFETCH(QString, relative);
    QFETCH(qint64, age);
    QFETCH(bool, note);
    QFETCH(bool, removed);
    const QString path = m_tmp->filePath(relative);
    QStringList files { path };
    if (note)
        files.append(path + QStringLiteral(".source"));
    // Gets the same age as the row's files, so its survival shows that age alone condemns nothing.
    const QString bystander = m_game + QStringLiteral("/versions/2.0/tarnwick-2.0.jar");
    for (const QString &file : files + QStringList { bystander }) {
        QVERIFY(TestFiles::writeFile(file, "partial"));
        // The time is set after the content, since writing again would renew it. ReadWrite opens
        // the file without truncating it.
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadWrite));
        QVERIFY(handle.setFileTime(
            QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
    }

    QStringList found = StaleFiles::find(m_game, m_exe);
    // files needs no sorting: a path comes before the same path with ".source" added.
    found.sort();
    QCOMPARE(found, removed ? files : QStringList());
    // The note counts as a file of its own, so a removed part with its note gives 2.
    QCOMPARE(StaleFiles::sweep(m_game, m_exe), removed ? int(files.size()) : 0);
    for (const QString &file : std::as_const(files))
        QCOMPARE(QFile::exists(file), !removed);
    QVERIFY(QFile::exists(bystander));
    QVERIFY(QFile::exists(m_exe));
}

TARNWICK_TEST_GUILESS_MAIN(TestStaleFiles)
#include "tst_stalefiles.moc"
