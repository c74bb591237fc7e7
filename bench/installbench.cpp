// Installs one jar through VersionInstaller::install and prints the seconds it took.
// Usage: bench_install URL SHA256 GAME_DIR. Run it with HOME and XDG_CONFIG_HOME pointing
// at a scratch folder: it writes the launcher's settings file.
#include "base/settings/settings.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 4) {
        err << "usage: bench_install URL SHA256 GAME_DIR\n";
        return 2;
    }
    Settings::get().setGameDir(args.at(3));

    VersionInstaller installer;
    QElapsedTimer clock;
    int status = 1;
    QObject::connect(&installer, &VersionInstaller::installFinished, &app, [&](const QString &id) {
        out << "installed " << id << " in " << clock.nsecsElapsed() / 1e9 << " s\n";
        status = 0;
        app.quit();
    });
    QObject::connect(&installer, &VersionInstaller::installFailed, &app, [&](const QString &error) {
        err << "install failed: " << error << "\n";
        app.quit();
    });
    clock.start();
    installer.install({ QStringLiteral("bench"), args.at(1), args.at(2), QString() });
    app.exec();
    return status;
}
