#include "base/crypto/manifestsignature.h"
#include "base/game/processhardening.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/update/stalefiles.h"
#include "base/update/updatemanager.h"
#include "base/utils/singleinstance.h"
#include "gui/window/applicationsetup.h"
#include "gui/window/mainwindow.h"
#include "gui/window/sessionkeeper.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything holds a session: no core file and no same-user ptrace can read it.
    if (!ProcessHardening::apply())
        std::perror("tarnwick-launcher: prctl(PR_SET_DUMPABLE)");
    ManifestSignature::setDefaultKeys(
        ManifestSignature::parseKeys(QStringLiteral(TARNWICK_MANIFEST_KEYS)));

#ifdef TARNWICK_PACKAGED
    // Its files are the package's: updates come through the package manager.
    UpdateManager::setBuiltPackaged(true);
#endif

    QApplication app(argc, argv);
    setUpApplication(app);
    // The window's session keeper decides when to quit: a window put away for a running game,
    // or a question closed over it, must not end the launcher.
    app.setQuitOnLastWindowClosed(false);
    // One launcher at a time: a second start brings the first one's window forward instead.
    SingleInstance instance;
    QString instanceError;
    if (!instance.claim("raise", &instanceError)) {
        if (instanceError.isEmpty())
            return 0;
        std::fprintf(stderr, "tarnwick-launcher: %s\n", qPrintable(instanceError));
        return 1;
    }
    // Downloads a killed run left behind would otherwise stay for good.
    StaleFiles::sweep(Settings::get().resolvedGameDir(), UpdateManager::executablePath());

    int code = 0;
    {
        // Built before the window and gone after it: the window only uses them.
        LauncherServices services;
        MainWindow window(&services, nullptr, MainWindow::PageBuild::AfterFirstFrame);
        QObject::connect(&instance, &SingleInstance::requested, &window, [&window] {
            window.sessionKeeper()->showLauncher();
        });
        window.show();
        code = app.exec();
    }
    return code;
}
