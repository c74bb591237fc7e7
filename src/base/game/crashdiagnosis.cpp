/*
 * Works out why a game run ended and words it for the player. diagnose() settles the cause in a
 * fixed order: a failed start first, then exit code 0, then a search of the game's output against
 * the pattern table. The text methods only read the fields it filled, and details() builds on
 * title() and explanation().
 */
#include "base/game/crashdiagnosis.h"

#include <QRegularExpression>

namespace {

using Cause = CrashDiagnosis::Cause;

// The JVM's own messages, as HotSpot prints them (Java 8 to 21).
struct Pattern
{
    Cause cause;
    QRegularExpression match;
};

// Built on the first call and kept. For one line the first matching entry decides, so order
// matters where two could match. An UnknownOption pattern needs a first capture group, which
// diagnose() passes to givenOption().
const QList<Pattern> &patterns()
{
    static const QList<Pattern> table {
        { Cause::UnknownOption,
            QRegularExpression(QStringLiteral("^Unrecognized VM option '([^']+)'")) },
        { Cause::UnknownOption,
            QRegularExpression(QStringLiteral("^Unrecognized option: (\\S+)")) },
        { Cause::HeapTooLarge,
            QRegularExpression(
                QStringLiteral("Could not reserve enough space for .*object heap")) },
        { Cause::HeapTooLarge,
            QRegularExpression(QStringLiteral(
                "There is insufficient memory for the Java Runtime Environment to continue")) },
        { Cause::OutOfMemory,
            QRegularExpression(QStringLiteral("java\\.lang\\.OutOfMemoryError")) },
        { Cause::NewerJava,
            QRegularExpression(QStringLiteral("java\\.lang\\.UnsupportedClassVersionError|"
                                              "compiled by a more recent version of the Java")) },
    };
    return table;
}

// -XX options are named by the JVM without their prefix, sign or value: find the one given.
QString givenOption(const QString &named, const QList<CrashDiagnosis::Line> &lines)
{
    // A name that still has its dash is already in the form given, as with "Unrecognized option:
    // -foo".
    if (named.startsWith(QLatin1Char('-')))
        return named;
    const QString bare = named.section(QLatin1Char('='), 0, 0);
    for (const CrashDiagnosis::Line &line : lines) {
        // Only the command line that GameProcess::start() logs begins with "> " on the launcher's
        // stream; game output that looks like it is passed over.
        if (line.stream != GameProcess::Stream::Launcher
            || !line.text.startsWith(QLatin1String("> ")))
            continue;
        const QStringList words = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (!word.startsWith(QLatin1String("-XX:")))
                continue;
            // Both sides are cut to the bare name before comparing: "-XX:+UseFoo" becomes
            // "+UseFoo", then "UseFoo", and matches a reported 'UseFoo'. The whole word is
            // returned, so the player can find it in the profile.
            QString name = word.mid(4).section(QLatin1Char('='), 0, 0);
            if (name.startsWith(QLatin1Char('+')) || name.startsWith(QLatin1Char('-')))
                name.remove(0, 1);
            if (name == bare)
                return word;
        }
    }
    // No word matched: the prefix is put back, but a sign the JVM left out stays unknown.
    return QStringLiteral("-XX:") + named;
}

}

CrashDiagnosis CrashDiagnosis::diagnose(const QList<Line> &lines, int exitCode, bool startFailed)
{
    CrashDiagnosis result;
    result.exitCode = exitCode;
    for (const Line &line : lines) {
        if (line.stream != GameProcess::Stream::Launcher)
            result.lastLines.append(line.text);
    }
    // Launcher lines are filtered out before this cut, so they take no places. With 20 game lines,
    // mid(12) keeps the last 8.
    if (result.lastLines.size() > LAST_LINES)
        result.lastLines = result.lastLines.mid(result.lastLines.size() - LAST_LINES);

    // Tested before the exit code, which means nothing without a process: a 0 there would pass for
    // a good end.
    if (startFailed) {
        result.cause = Cause::JavaNotFound;
        // No break, so the last launcher line stays: GameProcess logs the failure after the
        // command line and the working directory.
        for (const Line &line : lines) {
            if (line.stream == GameProcess::Stream::Launcher)
                result.line = line.text;
        }
        return result;
    }
    // An exit code of 0 leaves the cause at None even if the output mentions an error the game
    // survived.
    if (exitCode == 0)
        return result;

    // The newest line that shows a cause wins: it is closest to the end.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        // The launcher's command line holds free text from the arguments, which could match a
        // pattern by chance.
        if (line->stream == GameProcess::Stream::Launcher)
            continue;
        for (const Pattern &pattern : patterns()) {
            const QRegularExpressionMatch match = pattern.match.match(line->text);
            if (!match.hasMatch())
                continue;
            result.cause = pattern.cause;
            result.line = line->text;
            if (pattern.cause == Cause::UnknownOption)
                result.option = givenOption(match.captured(1), lines);
            return result;
        }
    }
    result.cause = Cause::Unknown;
    return result;
}

// Causes that keep the game from starting share one title. Memory can run out in the middle of
// play, so OutOfMemory gets the general one.
QString CrashDiagnosis::title() const
{
    switch (cause) {
    case Cause::None:
        return {};
    case Cause::UnknownOption:
    case Cause::HeapTooLarge:
    case Cause::NewerJava:
    case Cause::JavaNotFound:
        return tr("The game could not start");
    case Cause::OutOfMemory:
    case Cause::Unknown:
        break;
    }
    return tr("The game stopped unexpectedly");
}

QString CrashDiagnosis::explanation(const QString &profile) const
{
    const bool named = !profile.isEmpty();
    switch (cause) {
    case Cause::None:
        return {};
    case Cause::UnknownOption:
        // The two-argument arg() fills both places in one pass, so a "%2" inside a profile name is
        // not replaced by the option.
        return named
            ? tr("Profile '%1' has an option Java does not know: %2. Remove it from the "
                 "profile's extra JVM arguments.")
                  .arg(profile, option)
            : tr("The game was started with an option Java does not know: %1.").arg(option);
    case Cause::HeapTooLarge:
        return named ? tr("Java could not reserve the memory that profile '%1' asks for. Lower "
                          "the profile's maximum memory.")
                           .arg(profile)
                     : tr("Java could not reserve the memory the game asks for. Play with a "
                          "profile that asks for less memory.");
    case Cause::OutOfMemory:
        return named ? tr("The game ran out of memory. Raise the maximum memory of profile '%1'.")
                           .arg(profile)
                     : tr("The game ran out of memory. Play with a profile that gives it more "
                          "memory.");
    case Cause::NewerJava:
        return tr("This game version was built for a newer Java than the one that started it. "
                  "Use the launcher's own Java runtime (Java path \"java\" in Settings) or a "
                  "newer Java.");
    case Cause::JavaNotFound:
        return tr("Java could not be started. Check the Java path in Settings.");
    case Cause::Unknown:
        break;
    }
    // This text points at lastLines, so whoever shows it has to put them underneath, as details()
    // does.
    return tr("The game stopped with exit code %1. Its last lines are below.").arg(exitCode);
}

QString CrashDiagnosis::details(const QString &profile) const
{
    QStringList parts { title(), explanation(profile) };
    if (!line.isEmpty())
        parts << line;
    // Without a process there was no exit, so a code would mislead.
    if (cause != Cause::JavaNotFound)
        parts << tr("Exit code: %1").arg(exitCode);
    if (!lastLines.isEmpty())
        parts << tr("Last lines:") << lastLines.join(QLatin1Char('\n'));
    return parts.join(QLatin1Char('\n'));
}
