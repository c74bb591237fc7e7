/*
 * Checks which leftovers in the game folder and beside the executable StaleFiles picks for
 * removal, and that other entries survive. Each data row of sweep() places one entry of a given
 * kind and age, then compares the list from find() and the count from sweep() with what the row
 * expects. The rows vary age, exact name, kind and place around a few paths, since each of these
 * can decide the result. linkedFolders() covers folders that are links. init() gives each row a
 * new temporary folder, so no row sees another's files.
 */
#include "base/update/stalefiles.h"

#include "base/runtime/runtimeunpacker.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// What sweep() puts at the row's path; some rows use it to show that a right name with the wrong
// kind of entry is kept.
enum class Kind {
    File,
    Folder, // with a file inside, its own time set back
    LinkOut, // a link to a file or folder outside the game folder
};

// Sets the time of the last write back by age seconds, for a file or a folder alike.
bool setAge(const QString &path, qint64 age)
{
    // UTIME_OMIT leaves the time of the last access as it is. With flags 0 the call follows a link
    // and would age its target, so sweep() does not use it for links.
    const struct timespec times[2] = { { 0, UTIME_OMIT },
        { QDateTime::currentSecsSinceEpoch() - age, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}

// Lets Kind be stored in a QVariant, as the test data table does. The macro specialises a Qt
// template and has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestStaleFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sweep_data();
    void sweep();
    void linkedFolders_data();
    void linkedFolders();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_game;
    QString m_exe;
};

// The game folder is just named here; the tests create it with the entries they place. The
// executable does exist, and sweep() checks at its end that it was left in place.
void TestStaleFiles::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_game = m_tmp->filePath(QStringLiteral("game"));
    m_exe = m_tmp->filePath(QStringLiteral("bin/tarnwick-launcher"));
    QVERIFY(TestFiles::writeFile(m_exe, "the running build"));
}

void TestStaleFiles::sweep_data()
{
    QTest::addColumn<QString>("relative"); // under the temporary folder
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("age"); // seconds since the last write
    QTest::addColumn<bool>("note"); // with the "<file>.source" note of a resumable download
    QTest::addColumn<bool>("removed"); // the entry, and its note with it

    // Half a minute stands for an entry still in use. The other two lie 60 seconds past their
    // limits, and old must stay below the limit for resumable parts, or the rows that expect a
    // part with a note to be kept would fail.
    const qint64 fresh = 30;
    const qint64 old = StaleFiles::MIN_AGE_SECS + 60;
    const qint64 ancient = StaleFiles::RESUMABLE_MAX_AGE_SECS + 60;
    const auto row =
        [](const char *name, const char *path, Kind kind, qint64 age, bool note, bool removed) {
            QTest::newRow(name) << QString::fromLatin1(path) << kind << age << note << removed;
        };
    const Kind file = Kind::File;
    const Kind folder = Kind::Folder;
    const Kind link = Kind::LinkOut;

    // What the launcher itself leaves when it is killed, by its exact names.
    row("runtime archive of a killed run", "game/runtime/jre-download.zip", file, old, false, true);
    row("runtime archive still being written",
        "game/runtime/jre-download.zip",
        file,
        fresh,
        false,
        false);
    row("runtime unpack of a killed run",
        "game/runtime/jre-11.staging",
        folder,
        RuntimeUnpacker::STAGING_IDLE_SECS + 60,
        false,
        true);
    row("runtime unpack still running", "game/runtime/jre-11.staging", folder, fresh, false, false);
    row("previous runtime of an interrupted replacement",
        "game/runtime/jre-11.previous",
        folder,
        old,
        false,
        true);
    row("jar part nothing can resume",
        "game/versions/1.0/tarnwick-1.0.jar.part",
        file,
        old,
        false,
        true);
    row("jar part still being written",
        "game/versions/1.0/tarnwick-1.0.jar.part",
        file,
        fresh,
        false,
        false);
    // The same path and age as a row above that expects removal, but with the note beside it: a
    // download that can be resumed is kept until RESUMABLE_MAX_AGE_SECS has passed.
    row("resumable jar part", "game/versions/1.0/tarnwick-1.0.jar.part", file, old, true, false);
    row("resumable jar part nobody came back for",
        "game/versions/1.0/tarnwick-1.0.jar.part",
        file,
        ancient,
        true,
        true);
    // Here the path is the note itself and the note column is false, so the orphaned note is
    // created without a part.
    row("note without its jar part",
        "game/versions/1.0/tarnwick-1.0.jar.part.source",
        file,
        old,
        false,
        true);
    // These names are built from the executable's own path and follow the same rules in its
    // folder: a note beside a part gives it the longer limit.
    row("update part nothing can resume", "bin/tarnwick-launcher.part", file, old, false, true);
    row("update part still being written", "bin/tarnwick-launcher.part", file, fresh, false, false);
    row("resumable update part", "bin/tarnwick-launcher.part", file, old, true, false);
    row("resumable bundle part nobody came back for",
        "bin/tarnwick-launcher.zip.part",
        file,
        ancient,
        true,
        true);
    row("bundle part nothing can resume", "bin/tarnwick-launcher.zip.part", file, old, false, true);
    row("note without its update part",
        "bin/tarnwick-launcher.part.source",
        file,
        old,
        false,
        true);
    row("staged build of a killed run", "bin/tarnwick-launcher.new", file, old, false, true);
    row("staged build about to be swapped in",
        "bin/tarnwick-launcher.new",
        file,
        fresh,
        false,
        false);
    row("bundle staging of a killed run", "bin/.tarnwick-bundle", folder, old, false, true);
    row("bundle staging still running", "bin/.tarnwick-bundle", folder, fresh, false, false);

    // The players' own files, whatever their names look like, and the launcher's files in use.
    row("the jar itself", "game/versions/1.0/tarnwick-1.0.jar", file, old, false, false);
    row("a backup of the jar",
        "game/versions/1.0/tarnwick-1.0.jar.backup",
        file,
        old,
        false,
        false);
    row("a numbered copy of the jar",
        "game/versions/1.0/tarnwick-1.0.jar.orig01",
        file,
        old,
        false,
        false);
    row("a jar's settings", "game/versions/1.0/tarnwick-1.0.jar.config", file, old, false, false);
    row("a user's backup of the jar",
        "game/versions/1.0/tarnwick-1.0.jar.old",
        file,
        old,
        false,
        false);
    // The version in the file name has to match its folder: 2.0 inside versions/1.0 is not one of
    // the launcher's names.
    row("a jar part in another version's folder",
        "game/versions/1.0/tarnwick-2.0.jar.part",
        file,
        old,
        false,
        false);
    row("a copy of a jar part",
        "game/versions/1.0/tarnwick-1.0.jar.part.orig01",
        file,
        old,
        false,
        false);
    row("a backup named like the launcher",
        "game/versions/1.0/.tarnwick-backup",
        file,
        old,
        false,
        false);
    row("a backup in the runtime folder", "game/runtime/.tarnwick-backup", file, old, false, false);
    row("a backup inside the runtime",
        "game/runtime/jre-11/lib/.tarnwick-backup",
        file,
        old,
        false,
        false);
    row("a file named like an earlier build's jar download",
        "game/versions/1.0/tarnwick-1.0.jar.a1B2c3",
        file,
        old,
        false,
        false);
    row("a file named like an unpack in the making",
        "game/runtime/jre-11/lib/.tarnwick-Zx9Yw8",
        file,
        old,
        false,
        false);
    row("a file named like a link in the making",
        "game/runtime/jre-11/bin/java.tarnwick-link",
        file,
        old,
        false,
        false);
    row("a runtime's own file", "game/runtime/jre-11/lib/modules", file, old, false, false);
    row("the runtime itself", "game/runtime/jre-11", folder, old, false, false);
    // The name is right but the kind is not: a file where the launcher makes a folder, and in the
    // next row a folder where it makes a file.
    row("a file at the unpack folder's name",
        "game/runtime/jre-11.staging",
        file,
        old,
        false,
        false);
    row("a player's folder at the staged build's name",
        "bin/tarnwick-launcher.new",
        folder,
        old,
        false,
        false);
    row("a copy of the staged build", "bin/tarnwick-launcher.new.backup", file, old, false, false);
    row("another program's part", "bin/other.part", file, old, false, false);
    row("a file beside the game folder", "game/options.txt", file, old, false, false);
    row("an archive outside the runtime folder", "game/jre-download.zip", file, old, false, false);

    // A link is never the launcher's, and what it leads to stays as it is.
    row("a link at the runtime archive's name",
        "game/runtime/jre-download.zip",
        link,
        old,
        false,
        false);
    row("a link at the unpack folder's name",
        "game/runtime/jre-11.staging",
        link,
        old,
        false,
        false);
    row("a link at a jar part's name",
        "game/versions/1.0/tarnwick-1.0.jar.part",
        link,
        old,
        false,
        false);
    row("a link at the staged build's name", "bin/tarnwick-launcher.new", link, old, false, false);
}

void TestStaleFiles::sweep()
{
    QFETCH(QString, relative);
    QFETCH(Kind, kind);
    QFETCH(qint64, age);
    QFETCH(bool, note);
    QFETCH(bool, removed);
    const QString path = m_tmp->filePath(relative);
    // Kept in sorted order, the path before its .source note, because the sorted result of find()
    // is compared with this list directly.
    QStringList files { path };
    if (note)
        files.append(path + QStringLiteral(".source"));
    // A jar of another version, aged like the row's entry, which the sweep must leave whatever the
    // row expects.
    const QString bystander = m_game + QStringLiteral("/versions/2.0/tarnwick-2.0.jar");
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/file"), "the player's"));
    for (const QString &file : files + QStringList { bystander }) {
        if (file == path && kind == Kind::Folder) {
            // The inner file is written first, since creating it afterwards would renew the
            // folder's time and undo the ageing.
            QVERIFY(TestFiles::writeFile(file + QStringLiteral("/inside"), "partial"));
            QVERIFY(setAge(file, age));
        } else if (file == path && kind == Kind::LinkOut) {
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            // The link leads to the kind of entry the launcher would have there, a folder for a
            // .staging name and a file otherwise, so a sweep that followed links would find what
            // it looks for.
            QVERIFY(QFile::link(relative.endsWith(QLatin1String(".staging"))
                    ? outside
                    : outside + QStringLiteral("/file"),
                file));
        } else {
            QVERIFY(TestFiles::writeFile(file, "partial"));
            QVERIFY(setAge(file, age));
        }
    }
    const QStringList before = TestFiles::snapshotTree(outside);

    // find() has to run before sweep(), which deletes what it would list. A folder is listed by
    // its own path, without its contents.
    QStringList found = StaleFiles::find(m_game, m_exe);
    found.sort();
    QCOMPARE(found, removed ? files : QStringList());
    // A removed note counts too: a part with its note gives 2, a single entry 1.
    QCOMPARE(StaleFiles::sweep(m_game, m_exe), removed ? int(files.size()) : 0);
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well
        // to see the entry itself.
        QCOMPARE(info.exists() || info.isSymLink(), !removed);
    }
    QVERIFY(QFile::exists(bystander));
    QVERIFY(QFile::exists(m_exe));
    QCOMPARE(TestFiles::snapshotTree(outside), before);
}

void TestStaleFiles::linkedFolders_data()
{
    QTest::addColumn<QString>("linked"); // the folder that is a link, under the game folder
    QTest::addColumn<QString>("leftover"); // a launcher's name, found through the link
    QTest::newRow("runtime folder")
        << QStringLiteral("runtime") << QStringLiteral("runtime/jre-download.zip");
    QTest::newRow("runtime folder, unpack in it")
        << QStringLiteral("runtime") << QStringLiteral("runtime/jre-11.staging/jdk-11/release");
    QTest::newRow("versions folder")
        << QStringLiteral("versions") << QStringLiteral("versions/1.0/tarnwick-1.0.jar.part");
    QTest::newRow("one version's folder")
        << QStringLiteral("versions/1.0") << QStringLiteral("versions/1.0/tarnwick-1.0.jar.part");
}

void TestStaleFiles::linkedFolders()
{
    // A folder of the game folder's that the player made a link to somewhere else: whatever
    // lies there, the sweep does not look through the link.
    QFETCH(QString, linked);
    QFETCH(QString, leftover);
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    // Strips the linked part to find where the leftover really lies: versions/1.0 taken from
    // versions/1.0/tarnwick-1.0.jar.part leaves outside/tarnwick-1.0.jar.part.
    const QString target = outside + leftover.mid(linked.size());
    // The file comes before the ageing, as creating entries renews the times of the folders above
    // them. The loop then walks up from the file and stops short of outside itself.
    QVERIFY(TestFiles::writeFile(target, "the player's"));
    // Old enough for any rule, the folders on the way too.
    for (QString on = target; on != outside; on = QFileInfo(on).path())
        QVERIFY(setAge(on, StaleFiles::RESUMABLE_MAX_AGE_SECS + 60));
    // Creates the folder the link sits in: the game folder for runtime, game/versions for
    // versions/1.0.
    QVERIFY(QDir().mkpath(QFileInfo(m_game + QLatin1Char('/') + linked).path()));
    QVERIFY(QFile::link(outside, m_game + QLatin1Char('/') + linked));
    const QStringList before = TestFiles::snapshotTree(outside);

    QCOMPARE(StaleFiles::find(m_game, m_exe), QStringList());
    QCOMPARE(StaleFiles::sweep(m_game, m_exe), 0);
    QCOMPARE(TestFiles::snapshotTree(outside), before);
}

TARNWICK_TEST_GUILESS_MAIN(TestStaleFiles)
#include "tst_stalefiles.moc"
