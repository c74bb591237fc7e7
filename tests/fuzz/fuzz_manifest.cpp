// The manifest as its readers see it: the count before the parse, the version manager's lists
// and the update check's launcher entries.
#include "fuzzenv.h"

#include "base/settings/settings.h"
#include "base/update/updatemanager.h"
#include "base/versions/manifestoutline.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

const QByteArray BASELINE = R"({"versions":[{"id":"base","url":"http://127.0.0.1:9/base.jar",
    "sha256":"00"}],"news":[{"title":"Base"}]})";

int sign(int x)
{
    return (x > 0) - (x < 0);
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    Settings::get().setGameDir(FuzzEnv::dir("game"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));

    // The count never finds a list shorter than the parse does, so no list past the bound
    // slips through to the parse.
    const ManifestOutline outline = ManifestOutline::read(data);
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (document.isObject()) {
        const QJsonObject root = document.object();
        FUZZ_CHECK(outline.isObject());
        FUZZ_CHECK(root.value(QStringLiteral("versions")).toArray().size() <= outline.versions());
        FUZZ_CHECK(root.value(QStringLiteral("news")).toArray().size() <= outline.news());
    }

    static ManifestStore store;
    static VersionInstaller installer(nullptr, &store);
    FUZZ_CHECK(store.parseManifest(BASELINE));
    const bool parsed = store.parseManifest(data);
    if (!parsed) {
        // A rejected manifest leaves the lists as they were.
        FUZZ_CHECK(
            store.versions().size() == 1 && store.versions().first().id == QLatin1String("base"));
        FUZZ_CHECK(store.news().size() == 1);
    }
    const QString versionsDir =
        QDir::cleanPath(Settings::get().gameDir() + QStringLiteral("/versions"));
    for (const GameVersion &version : store.versions()) {
        FUZZ_CHECK(!version.id.isEmpty() && !version.url.isEmpty());
        // Whatever the manifest says, a jar stays one folder below the versions folder.
        const QString jar = QDir::cleanPath(installer.jarPath(version.id));
        FUZZ_CHECK(jar.startsWith(versionsDir + QLatin1Char('/')), jar);
        FUZZ_CHECK(jar.mid(versionsDir.size() + 1).count(QLatin1Char('/')) == 1, jar);
    }
    for (const NewsItem &item : store.news())
        FUZZ_CHECK(!item.title.isEmpty());

    const UpdateManager::LauncherEntries entries = UpdateManager::readLauncherEntries(data);
    const QString own = QStringLiteral("1.0.16");
    const int forward = UpdateManager::compareVersions(entries.version, own);
    FUZZ_CHECK(sign(forward) == -sign(UpdateManager::compareVersions(own, entries.version)),
        entries.version);
    FUZZ_CHECK(
        UpdateManager::compareVersions(entries.version, entries.version) == 0, entries.version);
    // Padding with ".0" never changes a version's rank.
    FUZZ_CHECK(
        UpdateManager::compareVersions(entries.version + QStringLiteral(".0"), own) == forward,
        entries.version);
    return 0;
}
