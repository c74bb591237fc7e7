#include "base/crypto/manifestsignature.h"
#include "base/game/processhardening.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/update/stalefiles.h"
#include "base/update/updatemanager.h"
#include "gui/window/applicationsetup.h"
#include "gui/window/mainwindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything holds a session: no core file and no same-user ptrace can read it.
    if (!ProcessHardening::apply())
        std::perror("tarnwick-launcher: prctl(PR_SET_DUMPABLE)");
    ManifestSignature::setDefaultKeys(
        ManifestSignature::parseKeys(QStringLiteral(TARNWICK_MANIFEST_KEYS)));

    QApplication app(argc, argv);
    setUpApplication(app);
    // Downloads a killed run left behind would otherwise stay for good.
    StaleFiles::sweep(Settings::get().resolvedGameDir(), UpdateManager::executablePath());

    int code = 0;
    {
        // Built before the window and gone after it: the window only uses them.
        LauncherServices services;
        MainWindow window(&services, nullptr, MainWindow::PageBuild::AfterFirstFrame);
        window.show();
        code = app.exec();
    }
    return code;
}
