/*
 * Starts the probe program as a separate process, since only a fresh process can show whether
 * libarchive was loaded with the executable or on first use. Each row packs a small archive, runs
 * the probe on it and compares its output, the unpacked file and the number of warnings.
 */
#include "base/archive/archivereader.h"
#include "testarchive.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// libarchive opened on first use: the probe, linked like the launcher, checks and unpacks an
// archive with the system's library and with a libarchive.so.13 that is no library, put first
// on the library path.
class TestLibArchive : public QObject
{
    Q_OBJECT

private slots:
    void firstUse_data();
    void firstUse();
};

void TestLibArchive::firstUse_data()
{
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<TestArchive::Format>("format");
    QTest::newRow("system library, zip") << QByteArray() << TestArchive::Format::Zip;
    QTest::newRow("system library, tar.gz") << QByteArray() << TestArchive::Format::TarGz;
    QTest::newRow("not a library")
        << QByteArray("not a shared library\n") << TestArchive::Format::Zip;
}

void TestLibArchive::firstUse()
{
    QFETCH(QByteArray, replacement);
    QFETCH(TestArchive::Format, format);
    // A row without replacement bytes uses the system's library, and everything below is expected
    // to work.
    const bool works = replacement.isEmpty();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("runtime.archive"));
    QVERIFY(TestArchive::write(archive,
        format,
        { TestArchive::Entry::dir("jdk"), TestArchive::Entry::file("jdk/release", "11\n") }));
    const QString target = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(target));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!works) {
        QFile library(dir.filePath(QStringLiteral("libarchive.so.13")));
        QVERIFY(library.open(QIODevice::WriteOnly));
        QCOMPARE(library.write(replacement), replacement.size());
        // The dynamic loader reads this variable when a process starts, so it is set for the child
        // and not for the test itself.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir.path());
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(ARCHIVE_PROBE), { archive, target });
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // A library that can't be loaded gives the same result as an archive that can't be read. The
    // probe prints results as numbers, so the expected one is converted too.
    const int expected =
        int(works ? ArchiveReader::Result::Done : ArchiveReader::Result::Unreadable);
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
        QStringList({ // Nothing in the base library may pull libarchive in with the executable.
            QStringLiteral("loaded at start: no"),
            QStringLiteral("check %1").arg(expected),
            QStringLiteral("extract %1").arg(expected) }));
    QCOMPARE(QFile::exists(target + QStringLiteral("/jdk/release")), works);
    // Told once, however many archives fail.
    const QStringList warnings = QString::fromLocal8Bit(probe.readAllStandardError())
                                     .split(u'\n')
                                     .filter(QStringLiteral("libarchive.so.13"));
    // The probe both checks and unpacks, so two calls fail, but one warning is expected.
    QCOMPARE(warnings.size(), works ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestLibArchive)
#include "tst_libarchive.moc"
