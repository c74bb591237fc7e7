/*
 * Holds the launch profiles in memory, mirrors them to one JSON array in the settings, and turns a
 * profile into JVM arguments. The list is loaded when the singleton is constructed; save() and
 * remove() then change the list first and have persist() write the whole array back. The active
 * entry has no copy in memory: it goes straight to and from the settings. jvmArgsFor() filters a
 * profile's extra arguments through isLockedArg(), which joins the header's exact names with the
 * prefixes kept here.
 */
#include "base/profiles/profilemanager.h"

#include "base/settings/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString KEY_PROFILES = QStringLiteral("profiles");
const QString KEY_ACTIVE = QStringLiteral("activeProfile");

// Heap and stack sizes written with their value attached (-Xmx8G) would override
// the profile's own memory fields, so these entries also lock by prefix.
const QLatin1String LOCKED_PREFIXES[] = {
    QLatin1String("-Xms"),
    QLatin1String("-Xmx"),
    QLatin1String("-Xss"),
};

// JSON numbers arrive as doubles, so 2048 and 2048.0 both pass, while 2048.5, 3e9 or the text
// "2048" give the fallback.
int wholeNumber(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range test has to come before the cast, since converting a double that does not fit an
    // int is undefined behaviour.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(number);
}

// A missing member and one of another type both read as empty, which for the name makes load()
// drop the entry.
QString stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

}

ProfileManager &ProfileManager::get()
{
    static ProfileManager instance;
    return instance;
}

ProfileManager::ProfileManager()
{
    load();
}

void ProfileManager::load()
{
    // Cleared first, so a second load replaces the list instead of appending to it.
    m_profiles.clear();
    const QByteArray stored = Settings::get().value(KEY_PROFILES).toByteArray();
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    // A missing or damaged value parses to a null document, which is no array, so the list stays
    // empty.
    if (!document.isArray())
        return;
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        // An element that is not an object becomes an empty one, has no name and is dropped below.
        const QJsonObject object = element.toObject();
        LaunchProfile profile;
        profile.name = stringMember(object, QStringLiteral("name"));
        profile.version = stringMember(object, QStringLiteral("version"));
        profile.extraJvmArgs = stringMember(object, QStringLiteral("extraJvmArgs"));
        // The fallback is the member's own default, so a profile without "xms" gets 512 and one
        // without "xmx" gets 2048.
        profile.xms = wholeNumber(object.value(QStringLiteral("xms")), profile.xms);
        profile.xmx = wholeNumber(object.value(QStringLiteral("xmx")), profile.xmx);
        if (!profile.name.isEmpty())
            m_profiles.append(profile);
    }
}

void ProfileManager::persist()
{
    QJsonArray array;
    for (const LaunchProfile &profile : std::as_const(m_profiles)) {
        // QJsonObject keeps its keys sorted, so members come out in alphabetical order.
        QJsonObject object;
        object.insert(QStringLiteral("name"), profile.name);
        object.insert(QStringLiteral("version"), profile.version);
        object.insert(QStringLiteral("xms"), profile.xms);
        object.insert(QStringLiteral("xmx"), profile.xmx);
        object.insert(QStringLiteral("extraJvmArgs"), profile.extraJvmArgs);
        array.append(object);
    }
    Settings::get().setValue(KEY_PROFILES, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

const LaunchProfile *ProfileManager::find(const QString &name) const
{
    for (const LaunchProfile &profile : m_profiles) {
        if (profile.name == name)
            return &profile;
    }
    return nullptr;
}

bool ProfileManager::save(const LaunchProfile &profile, const QString &oldName, QString *error)
{
    // Returns false so that each check below can report and leave in one statement; the caller may
    // pass no error string.
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (profile.name.trimmed().isEmpty())
        return fail(tr("Profile name cannot be empty"));
    // The selector reads such an entry as a bare version, never as this profile.
    if (profile.name.startsWith(QLatin1String("version:")))
        return fail(tr("Profile names cannot begin with \"version:\""));
    // Together with the next check this bounds Xmx as well: Xms is at least 32 and Xmx is no
    // smaller.
    if (profile.xms > profile.xmx)
        return fail(tr("Xms cannot be greater than Xmx"));
    if (profile.xms < 32)
        return fail(tr("Xms must be at least 32 MB"));
    // jvmArgsFor() splits at every blank, so a quote would not group anything and would stay as a
    // character of the argument.
    if (profile.extraJvmArgs.contains(QLatin1Char('"')))
        return fail(tr("Quotes are not allowed in JVM args"));
    // An edit that keeps its name would find itself, so only a new or changed name is looked up.
    if (profile.name != oldName && find(profile.name))
        return fail(tr("A profile with this name already exists"));

    auto existing = std::find_if(m_profiles.begin(), m_profiles.end(), [&](const LaunchProfile &p) {
        return p.name == oldName;
    });
    // Overwriting in place keeps the profile's position. An old name that is no longer in the list
    // falls through to an append.
    if (!oldName.isEmpty() && existing != m_profiles.end())
        *existing = profile;
    else
        m_profiles.append(profile);
    persist();
    return true;
}

bool ProfileManager::remove(const QString &name)
{
    const auto it =
        std::find_if(m_profiles.cbegin(), m_profiles.cend(), [&](const LaunchProfile &p) {
            return p.name == name;
        });
    if (it == m_profiles.cend())
        return false;
    m_profiles.erase(it);
    // Otherwise the selector's entry would go on naming a profile that is gone.
    if (activeProfile() == name)
        Settings::get().remove(KEY_ACTIVE);
    persist();
    return true;
}

QString ProfileManager::activeProfile() const
{
    return Settings::get().value(KEY_ACTIVE).toString();
}

void ProfileManager::setActiveProfile(const QString &name)
{
    Settings::get().setValue(KEY_ACTIVE, name);
}

bool ProfileManager::isLockedArg(const QString &arg)
{
    if (arg.isEmpty())
        return false;
    const qsizetype equals = arg.indexOf(QLatin1Char('='));
    // Cutting at the first "=" lets "-XX:MaxHeapSize=4g" match its entry; "-Xmx8G" has no "=" and
    // is left to the prefixes below.
    const QString key = equals > 0 ? arg.left(equals) : arg;
    for (const QLatin1String &entry : LOCKED_ARGS) {
        if (key == entry)
            return true;
    }
    for (const QLatin1String &prefix : LOCKED_PREFIXES) {
        if (arg.startsWith(prefix))
            return true;
    }
    return false;
}

QList<QString> ProfileManager::jvmArgsFor(const LaunchProfile &profile) const
{
    QList<QString> args { QStringLiteral("-Xms%1m").arg(profile.xms),
        QStringLiteral("-Xmx%1m").arg(profile.xmx) };
    // Doubled blanks would otherwise give empty pieces, and isLockedArg() lets an empty string
    // through. For example, "-Xmx8G  -Da=1" on a default profile ends as -Xms512m, -Xmx2048m,
    // -Da=1.
    const QStringList pieces = profile.extraJvmArgs.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (!isLockedArg(piece))
            args.append(piece);
    }
    return args;
}
