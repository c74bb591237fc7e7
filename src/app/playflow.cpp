// The version selector and the play flow.
#include "app/mainwindow.h"

#include "profiles/profilemanager.h"
#include "versions/versionmanager.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

namespace {

// The version's id, marked when a jar is present.
QString versionItemText(const VersionManager &versions, const GameVersion &version)
{
    if (!versions.isInstalled(version.id))
        return version.id;
    // Reached for installed versions only, so one that still needs an install is shown as an
    // available update.
    return version.id
        + (versions.needsInstall(version) ? MainWindow::tr("  (update available)")
                                          : MainWindow::tr("  (installed)"));
}

// Extra JVM arguments are appended only when set: name "Main", version "1.20" and xmx 2048 give
// "Main  -  1.20  Xmx 2048 MB".
QString profileListText(const LaunchProfile &profile)
{
    QString text = profile.name + QStringLiteral("  -  ") + profile.version
        + MainWindow::tr("  Xmx %1 MB").arg(profile.xmx);
    if (!profile.extraJvmArgs.isEmpty())
        text += QStringLiteral("  ") + profile.extraJvmArgs;
    return text;
}

}

void MainWindow::populateProfiles()
{
    ProfileManager &store = ProfileManager::get();
    const QList<LaunchProfile> &profiles = store.profiles();

    {
        // Clearing and refilling moves the current item; none of that is a user's choice.
        const bool wasRefilling = m_refilling;
        m_refilling = true;
        m_versionSelector->clear();
        for (const LaunchProfile &profile : profiles) {
            m_versionSelector->addItem(
                profile.name + QStringLiteral("  (") + profile.version + QStringLiteral(")"),
                profile.name);
        }
        // The separator takes an index of its own: with two profiles it sits at 2 and the versions
        // start at 3.
        if (!profiles.isEmpty())
            m_versionSelector->insertSeparator(m_versionSelector->count());
        for (const GameVersion &version : m_versions->versions()) {
            // Version entries store "version:" plus the id where profiles store their bare name,
            // so one saved string can refer to either kind.
            m_versionSelector->addItem(versionItemText(*m_versions, version),
                QString(QStringLiteral("version:") + version.id));
        }

        const QString active = store.activeProfile();
        // Row 0 is the fallback when the saved entry is empty or no longer listed; an empty
        // selector gets -1. The fallback is not saved, because onSelectionChanged returns while
        // m_refilling is set.
        int current = m_versionSelector->count() > 0 ? 0 : -1;
        if (!active.isEmpty()) {
            for (int i = 0; i < m_versionSelector->count(); ++i) {
                const QVariant data = m_versionSelector->itemData(i, Qt::UserRole);
                // The separator has no data and is skipped. The first match wins, so a profile
                // goes before a version.
                if (data.isValid() && data.toString() == active) {
                    current = i;
                    break;
                }
            }
        }
        m_versionSelector->setCurrentIndex(current);
        // Puts back the earlier value rather than false, so a refill nested in another one does
        // not lift the outer guard.
        m_refilling = wasRefilling;
    }

    m_playButton->setEnabled(m_versionSelector->count() > 0);

    m_profileList->clear();
    for (const LaunchProfile &profile : profiles) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto *item = new QListWidgetItem(profileListText(profile), m_profileList);
        item->setData(Qt::UserRole, profile.name);
    }
}

QString MainWindow::selectedVersionId() const
{
    return {};
}

QList<QString> MainWindow::profileJvmArgs() const
{
    return {};
}

QList<QString> MainWindow::authLaunchArgs() const
{
    return {};
}

void MainWindow::onPlayClicked() { }

void MainWindow::onSelectionChanged(int index)
{
    // populateProfiles reads the active entry only after filling the selector; saving an index
    // change made during the refill would overwrite that entry first.
    if (m_refilling)
        return;
    // Index -1 and the separator carry no data.
    const QString entry = m_versionSelector->itemData(index, Qt::UserRole).toString();
    if (!entry.isEmpty())
        ProfileManager::get().setActiveProfile(entry);
}

void MainWindow::onManifestReady(bool) { }

void MainWindow::onManifestFailed(const QString &) { }

void MainWindow::onDownloadProgress(qint64, qint64) { }

void MainWindow::onInstallFinished(const QString &) { }

void MainWindow::onInstallFailed(const QString &) { }

void MainWindow::onGameExited(int) { }

void MainWindow::onRuntimeInstalled() { }
