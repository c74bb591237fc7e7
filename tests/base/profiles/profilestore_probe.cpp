// Starts the profile store as a new launcher process would and prints what it
// loaded: the active entry on the first line, then one line per profile with its
// fields separated by tabs.
#include "base/profiles/profilemanager.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    ProfileManager &store = ProfileManager::get();
    QTextStream out(stdout);
    out << store.activeProfile() << '\n';
    for (const LaunchProfile &p : store.profiles()) {
        out << p.name << '\t' << p.version << '\t' << p.xms << '\t' << p.xmx << '\t'
            << p.extraJvmArgs << '\n';
    }
    return 0;
}
