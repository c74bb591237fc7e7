// Runs the settings store as a fresh launcher process would: prints what it reads, one value a
// line (java path, manifest address, game directory), then, when given a value, stores it as the
// java path.
#include "base/settings/settings.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    Settings &settings = Settings::get();
    QTextStream out(stdout);
    out << settings.javaPath() << '\n'
        << settings.manifestUrl() << '\n'
        << settings.gameDir() << '\n';
    if (argc > 1)
        settings.setJavaPath(QString::fromLocal8Bit(argv[1]));
    return 0;
}
