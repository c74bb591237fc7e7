// The stored "profiles" value as a new launcher process reads it, then the JVM arguments of
// every profile it kept.
#include "fuzzenv.h"

#include "base/profiles/profilemanager.h"
#include "base/settings/settings.h"

#include <cstddef>
#include <cstdint>

struct ProfileStoreReload
{
    static void reload(ProfileManager &store) { store.load(); }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));
    // Through the settings file itself, as the value is kept between runs.
    Settings::get().setValue(QStringLiteral("profiles"), data);
    ProfileManager &store = ProfileManager::get();
    ProfileStoreReload::reload(store);

    for (const LaunchProfile &profile : store.profiles()) {
        FUZZ_CHECK(!profile.name.isEmpty());
        FUZZ_CHECK(store.find(profile.name) != nullptr, profile.name);
        const QList<QString> args = store.jvmArgsFor(profile);
        FUZZ_CHECK(args.size() >= 2);
        // The heap sizes come from the profile's own fields and nothing else.
        FUZZ_CHECK(args.at(0) == QStringLiteral("-Xms%1m").arg(profile.xms), args.at(0));
        FUZZ_CHECK(args.at(1) == QStringLiteral("-Xmx%1m").arg(profile.xmx), args.at(1));
        for (qsizetype i = 2; i < args.size(); ++i) {
            const QString &arg = args.at(i);
            FUZZ_CHECK(!arg.isEmpty() && !arg.contains(QLatin1Char(' ')), arg);
            FUZZ_CHECK(!ProfileManager::isLockedArg(arg), arg);
            FUZZ_CHECK(!arg.startsWith(QLatin1String("-Xms"))
                    && !arg.startsWith(QLatin1String("-Xmx"))
                    && !arg.startsWith(QLatin1String("-Xss")) && arg != QLatin1String("-jar")
                    && arg.section(QLatin1Char('='), 0, 0) != QLatin1String("--token"),
                arg);
        }
    }
    return 0;
}
