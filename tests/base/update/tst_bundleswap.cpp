#include "base/update/bundleswap.h"

#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The new bundle's entries in the order commit() places them: each folder before what it holds.
struct Entry
{
    const char *path;
    int dirMode; // 0 for a file
};
const Entry BUNDLE[] = {
    { "lib", 0755 },
    { "lib/libbar.so", 0 },
    { "lib/libfoo.so", 0 },
    { "lib/libnew.so", 0 },
    { "plugins", 0750 },
    { "plugins/a.so", 0 },
    { "plugins/deep", 0700 },
    { "plugins/deep/b.so", 0 },
    { "share/readme", 0 },
    { "zz-new", 0 },
};

QString at(const QString &dir, const char *relative)
{
    return dir + QLatin1Char('/') + QLatin1String(relative);
}

// The tree with each entry's permission bits: rolled back means the same names, kinds, link
// targets, bytes and modes.
QStringList stateOf(const QString &dir)
{
    QStringList state = TestFiles::snapshotTree(dir);
    const QStringList names = TestFiles::listTree(dir);
    for (int i = 0; i < names.size(); ++i) {
        struct stat st;
        if (::lstat(QFile::encodeName(dir + QLatin1Char('/') + names.at(i)).constData(), &st) != 0)
            return {};
        state[i] += QStringLiteral(" mode ") + QString::number(st.st_mode & 07777, 8);
    }
    return state;
}

}

class TestBundleSwap : public QObject
{
    Q_OBJECT

private slots:
    void rollbackRestoresEveryEntry_data();
    void rollbackRestoresEveryEntry();
};

void TestBundleSwap::rollbackRestoresEveryEntry_data()
{
    // The bundle entry whose place is taken by something it may not replace (a folder for a
    // file, a file for a folder), so that commit() fails there and undoes what it did so far;
    // none: commit() succeeds and rollback() undoes all of it.
    QTest::addColumn<QString>("blocked");

    QTest::newRow("first file") << QStringLiteral("lib/libbar.so");
    QTest::newRow("after a replaced link") << QStringLiteral("lib/libfoo.so");
    QTest::newRow("after two replaced") << QStringLiteral("lib/libnew.so");
    QTest::newRow("a new folder") << QStringLiteral("plugins");
    QTest::newRow("inside a folder already there") << QStringLiteral("plugins/deep/b.so");
    QTest::newRow("after new folders") << QStringLiteral("share/readme");
    QTest::newRow("last entry") << QStringLiteral("zz-new");
    QTest::newRow("committed, then rolled back") << QString();
}

void TestBundleSwap::rollbackRestoresEveryEntry()
{
    QFETCH(QString, blocked);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/launcher");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/lib")));
    QVERIFY(TestFiles::writeFile(at(root, "tarnwick"), "old launcher"));
    QVERIFY(TestFiles::writeFile(at(root, "lib/libfoo.so"), "old foo"));
    QVERIFY(QFile::link(QStringLiteral("libfoo.so"), at(root, "lib/libbar.so")));
    QVERIFY(TestFiles::writeFile(at(root, "share/readme"), "old readme"));
    QCOMPARE(::chmod(QFile::encodeName(at(root, "share/readme")).constData(), 0640), 0);
    bool blocksFolder = false;
    if (!blocked.isEmpty()) {
        const QString place = root + QLatin1Char('/') + blocked;
        for (const Entry &entry : BUNDLE) {
            if (blocked == QLatin1String(entry.path))
                blocksFolder = entry.dirMode != 0;
        }
        QFile::remove(place);
        if (blocksFolder)
            QVERIFY(TestFiles::writeFile(place, "a file where the bundle has a folder"));
        else
            QVERIFY(TestFiles::writeFile(place + QStringLiteral("/kept"), "in the way"));
    }
    const QStringList before = stateOf(root);
    QVERIFY(!before.isEmpty());

    {
        BundleSwap swap(root);
        QVERIFY(swap.create());
        const QString staged = swap.stagingDir();
        for (const Entry &entry : BUNDLE) {
            if (entry.dirMode)
                QVERIFY(QDir().mkpath(at(staged, entry.path)));
            else
                QVERIFY(TestFiles::writeFile(
                    at(staged, entry.path), QByteArrayLiteral("new ") + QByteArray(entry.path)));
        }
        for (const Entry &entry : BUNDLE) {
            if (entry.dirMode)
                QCOMPARE(::chmod(QFile::encodeName(at(staged, entry.path)).constData(),
                             mode_t(entry.dirMode)),
                    0);
        }

        if (blocked.isEmpty()) {
            QVERIFY(swap.commit());
            // Every entry of the bundle is in place, with its folders' modes.
            const QStringList committed = stateOf(root);
            for (const Entry &entry : BUNDLE) {
                QCOMPARE(TestFiles::readFile(at(root, entry.path)),
                    entry.dirMode ? QByteArray() : QByteArrayLiteral("new ") + entry.path);
                if (entry.dirMode && QLatin1String(entry.path) != QLatin1String("lib"))
                    QVERIFY(committed.contains(QLatin1String(entry.path) + QStringLiteral("/ mode ")
                        + QString::number(entry.dirMode, 8)));
            }
            QCOMPARE(TestFiles::readFile(at(root, "tarnwick")), QByteArray("old launcher"));
            swap.rollback();
        } else {
            QVERIFY(!swap.commit());
        }
    }
    // The private folder went with the swap: the launcher folder is what it was, entry by entry.
    QCOMPARE(stateOf(root), before);
}

TARNWICK_TEST_GUILESS_MAIN(TestBundleSwap)
#include "tst_bundleswap.moc"
