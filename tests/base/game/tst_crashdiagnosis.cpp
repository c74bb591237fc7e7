/*
 * Feeds made-up game runs to CrashDiagnosis::diagnose() and checks the cause, the line and the
 * option it picks out, and the texts built from them. The helper run() wraps a game's output in
 * the launcher's own lines, so the diagnosis has to tell the two apart by their stream. One table
 * pairs outputs and exit codes with causes, a second pins the wording with and without a profile.
 * A start that failed has no exit line and is built by hand.
 */
#include "base/game/crashdiagnosis.h"
#include "testenv.h"

#include <QTest>

using Cause = CrashDiagnosis::Cause;
using Stream = GameProcess::Stream;
// Lets a Cause travel through a test data column, which keeps its values by meta type. It has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CrashDiagnosis::Cause)

namespace {

// A run as the launcher logs it: its command line and working folder, the game's lines
// (those starting with "!" came from standard error), and the exit line.
QList<CrashDiagnosis::Line> run(const QString &options, const QStringList &game, int exitCode)
{
    QList<CrashDiagnosis::Line> lines {
        { QStringLiteral("> /usr/bin/java ") + options
                + QStringLiteral(" -jar /g/versions/1.0/tarnwick-1.0.jar --username ann"),
            Stream::Launcher },
        { QStringLiteral("  (working dir: /g)"), Stream::Launcher },
    };
    for (const QString &line : game) {
        // The mark is cut off before the line is stored: "!boom" becomes "boom" on standard error.
        // A row's expected line must therefore be written without it.
        if (line.startsWith(QLatin1Char('!')))
            lines.append({ line.mid(1), Stream::Error });
        else
            lines.append({ line, Stream::Output });
    }
    lines.append({ QStringLiteral("process exited (code %1)").arg(exitCode), Stream::Launcher });
    return lines;
}

// Both carry the mark for standard error and follow the line that names the option. They are no
// cause by themselves: the rows expect the line before them.
const QString NO_JVM = QStringLiteral("!Error: Could not create the Java Virtual Machine.");
const QString FATAL = QStringLiteral("!Error: A fatal exception has occurred. Program will exit.");

}

// The classifier on the JVM's own messages, as HotSpot prints them.
class TestCrashDiagnosis : public QObject
{
    Q_OBJECT

private slots:
    void causes_data();
    void causes();
    void failedStart();
    void unknownKeepsLastGameLines();
    void texts_data();
    void texts();
};

// The expected line stays empty where no cause is found, and the option is filled in for
// UnknownOption alone.
void TestCrashDiagnosis::causes_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("game");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("option");

    // The JVM leaves the "-XX:+" out of its message, so the option to show has to be found again
    // on the command line: 'NoSuchOption' leads to -XX:+NoSuchOption, past the two heap options
    // before it.
    const QString unknownXX = QStringLiteral("Unrecognized VM option 'NoSuchOption'");
    QTest::newRow("unknown -XX option, named as given")
        << QStringLiteral("-Xms512m -Xmx2048m -XX:+NoSuchOption")
        << QStringList { QLatin1Char('!') + unknownXX, NO_JVM, FATAL } << 1 << Cause::UnknownOption
        << unknownXX << QStringLiteral("-XX:+NoSuchOption");
    // Here the quoted text holds the value as well, and the option has no plus or minus sign. The
    // -XX:-UseG1GC in front must not be taken for it.
    const QString unknownValue = QStringLiteral("Unrecognized VM option 'Bogus=3'");
    QTest::newRow("unknown -XX option with a value")
        << QStringLiteral("-XX:-UseG1GC -XX:Bogus=3")
        << QStringList { QLatin1Char('!') + unknownValue, NO_JVM, FATAL } << 1
        << Cause::UnknownOption << unknownValue << QStringLiteral("-XX:Bogus=3");
    const QString unknownX = QStringLiteral("Unrecognized option: -Xfoo");
    QTest::newRow("unknown -X option")
        << QStringLiteral("-Xfoo") << QStringList { QLatin1Char('!') + unknownX, NO_JVM, FATAL }
        << 1 << Cause::UnknownOption << unknownX << QStringLiteral("-Xfoo");
    // -Xmx100000g is 100000 * 1024 * 1024 = 104857600000 KB, the number in the message. The
    // general line printed before it must not be reported instead.
    const QString heap =
        QStringLiteral("Could not reserve enough space for 104857600000KB object heap");
    QTest::newRow("heap too large")
        << QStringLiteral("-Xmx100000g")
        << QStringList { QStringLiteral("Error occurred during initialization of VM"), heap } << 1
        << Cause::HeapTooLarge << heap << QString();
    // The leading "# " belongs to the line and has to be kept in the result. Of the two lines the
    // first is expected, not the mmap detail after it.
    const QString native = QStringLiteral(
        "# There is insufficient memory for the Java Runtime Environment to continue.");
    QTest::newRow("no native memory for the heap")
        << QStringLiteral("-Xms8g")
        << QStringList { native, QStringLiteral("# Native memory allocation (mmap) failed") } << 1
        << Cause::HeapTooLarge << native << QString();
    const QString oom =
        QStringLiteral("Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space");
    QTest::newRow("out of memory while playing")
        << QStringLiteral("-Xmx16m")
        << QStringList { QStringLiteral("loading world"),
               QLatin1Char('!') + oom,
               QStringLiteral("!\tat FixtureGame.fillHeap(FixtureGame.java:96)") }
        << 1 << Cause::OutOfMemory << oom << QString();
    const QString newer = QStringLiteral(
        "Exception in thread \"main\" java.lang.UnsupportedClassVersionError: FixtureGame has "
        "been compiled by a more recent version of the Java Runtime (class file version 99.0), "
        "this version of the Java Runtime only recognizes class file versions up to 61.0");
    QTest::newRow("built for a newer Java")
        << QString()
        << QStringList { QLatin1Char('!') + newer,
               QStringLiteral("!\tat java.base/java.lang.ClassLoader.defineClass1(Native Method)") }
        << 1 << Cause::NewerJava << newer << QString();
    // When the main class itself cannot be loaded, a general LinkageError line comes first and the
    // reason after it, so the second line has to be picked. Class file version 65.0 is Java 21,
    // 55.0 is Java 11.
    const QString launcherNewer =
        QStringLiteral("Error: LinkageError occurred while loading main class Main");
    const QString newerDetail = QStringLiteral(
        "java.lang.UnsupportedClassVersionError: Main has been compiled by a more recent version "
        "of the Java Runtime (class file version 65.0), this version of the Java Runtime only "
        "recognizes class file versions up to 55.0");
    QTest::newRow("main class built for a newer Java")
        << QString()
        << QStringList { QLatin1Char('!') + launcherNewer, QLatin1Char('!') + newerDetail } << 1
        << Cause::NewerJava << newerDetail << QString();
    // Two causes in one run: the memory error comes first, the class version error last. A search
    // from the top that stopped at its first match would answer OutOfMemory.
    QTest::newRow("the newest cause wins")
        << QString()
        << QStringList { QStringLiteral("!java.lang.OutOfMemoryError: Metaspace"),
               QStringLiteral("!") + newer }
        << 1 << Cause::NewerJava << newer << QString();
    // No mark and exit code 3, so neither standard error nor code 1 may be a condition for a
    // match.
    QTest::newRow("a cause on standard output counts too")
        << QString() << QStringList { oom } << 3 << Cause::OutOfMemory << oom << QString();
    QTest::newRow("other failure")
        << QString()
        << QStringList { QStringLiteral(
               "!Exception in thread \"main\" java.lang.IllegalStateException") }
        << 2 << Cause::Unknown << QString() << QString();
    QTest::newRow("killed by a signal") << QString() << QStringList { QStringLiteral("tick") } << 9
                                        << Cause::Unknown << QString() << QString();
    // The same line is a cause with another exit code; 0 overrides it and leaves line and option
    // empty.
    QTest::newRow("a clean exit is no failure, whatever was printed")
        << QString() << QStringList { QLatin1Char('!') + oom } << 0 << Cause::None << QString()
        << QString();
    // The command line names -XX:+ExitOnOutOfMemoryError; it is no output of the game.
    QTest::newRow("the launcher's own lines never match")
        << QStringLiteral("-XX:+ExitOnOutOfMemoryError -Djava.lang.OutOfMemoryError=1")
        << QStringList { QStringLiteral("bye") } << 4 << Cause::Unknown << QString() << QString();
}

void TestCrashDiagnosis::causes()
{
    QFETCH(QString, options);
    QFETCH(QStringList, game);
    QFETCH(int, exitCode);
    QFETCH(Cause, cause);
    QFETCH(QString, line);
    QFETCH(QString, option);

    const CrashDiagnosis diagnosis =
        CrashDiagnosis::diagnose(run(options, game, exitCode), exitCode, false);
    QCOMPARE(diagnosis.cause, cause);
    QCOMPARE(diagnosis.line, line);
    QCOMPARE(diagnosis.option, option);
    QCOMPARE(diagnosis.exitCode, exitCode);
}

// The process never ran: the last argument is true, the exit code is a mere -1 and there is no
// exit line. The launcher's own message is the reported line here, the opposite of causes(), where
// launcher lines do not match.
void TestCrashDiagnosis::failedStart()
{
    const QString failed = QStringLiteral(
        "FAILED TO START: execve: No such file or directory — check the java path in Settings");
    const QList<CrashDiagnosis::Line> lines {
        { QStringLiteral("> /opt/none/java -jar /g/v.jar"), Stream::Launcher },
        { QStringLiteral("  (working dir: /g)"), Stream::Launcher },
        { failed, Stream::Launcher },
    };
    const CrashDiagnosis diagnosis = CrashDiagnosis::diagnose(lines, -1, true);
    QCOMPARE(diagnosis.cause, Cause::JavaNotFound);
    QCOMPARE(diagnosis.line, failed);
    QVERIFY(diagnosis.lastLines.isEmpty());
    // The search minds case. Repeating the launcher's line with its "java path" would not pass;
    // the explanation has to say "Java path" itself.
    QVERIFY(diagnosis.explanation(QString()).contains(QLatin1String("Java path in Settings")));
}

void TestCrashDiagnosis::unknownKeepsLastGameLines()
{
    QStringList game;
    for (int i = 1; i <= 20; ++i)
        game.append(QStringLiteral("line %1").arg(i));
    game.append(QStringLiteral("!boom"));
    const CrashDiagnosis diagnosis = CrashDiagnosis::diagnose(run(QString(), game, 5), 5, false);
    QCOMPARE(diagnosis.cause, Cause::Unknown);
    QStringList expected;
    for (int i = 21 - CrashDiagnosis::LAST_LINES + 1; i <= 20; ++i)
        expected.append(QStringLiteral("line %1").arg(i));
    expected.append(QStringLiteral("boom"));
    // The game's lines only: neither the command line nor the exit line.
    QCOMPARE(diagnosis.lastLines, expected);
    QCOMPARE(diagnosis.title(), QStringLiteral("The game stopped unexpectedly"));
    const QString details = diagnosis.details(QStringLiteral("Survival"));
    QVERIFY(details.contains(QLatin1String("exit code 5")));
    QVERIFY(details.endsWith(expected.join(QLatin1Char('\n'))));
}

// Explanations are compared in full, so a change of wording needs a change here. An empty profile
// name selects the sentence that names no profile and gives no advice about one.
void TestCrashDiagnosis::texts_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("game");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("explanation");

    QTest::newRow("unknown option, profile named")
        << QStringLiteral("-XX:+Foo")
        << QStringList { QStringLiteral("!Unrecognized VM option 'Foo'"), NO_JVM }
        << QStringLiteral("Survival")
        << QStringLiteral(
               "Profile 'Survival' has an option Java does not know: -XX:+Foo. Remove it "
               "from the profile's extra JVM arguments.");
    QTest::newRow("unknown option, no profile")
        << QStringLiteral("-XX:+Foo")
        << QStringList { QStringLiteral("!Unrecognized VM option 'Foo'"), NO_JVM } << QString()
        << QStringLiteral("The game was started with an option Java does not know: -XX:+Foo.");
    QTest::newRow("heap")
        << QStringLiteral("-Xmx900g")
        << QStringList { QStringLiteral(
               "Could not reserve enough space for 943718400KB object heap") }
        << QStringLiteral("Big")
        << QStringLiteral(
               "Java could not reserve the memory that profile 'Big' asks for. Lower the "
               "profile's maximum memory.");
    QTest::newRow("out of memory")
        << QString()
        << QStringList { QStringLiteral("!java.lang.OutOfMemoryError: Java heap space") }
        << QStringLiteral("Small")
        << QStringLiteral(
               "The game ran out of memory. Raise the maximum memory of profile 'Small'.");
}

void TestCrashDiagnosis::texts()
{
    QFETCH(QString, options);
    QFETCH(QStringList, game);
    QFETCH(QString, profile);
    QFETCH(QString, explanation);
    // Exit code 1 for all rows, since 0 would turn the cause into None.
    const CrashDiagnosis diagnosis = CrashDiagnosis::diagnose(run(options, game, 1), 1, false);
    QCOMPARE(diagnosis.explanation(profile), explanation);
    QCOMPARE(diagnosis.title().isEmpty(), false);
}

TARNWICK_TEST_GUILESS_MAIN(TestCrashDiagnosis)
#include "tst_crashdiagnosis.moc"
