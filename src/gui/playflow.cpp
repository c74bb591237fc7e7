// The version selector and the play flow.
#include "gui/mainwindow.h"
#include "base/settings.h"
#include "base/profilemanager.h"
#include "base/runtimemanager.h"
#include "base/versionmanager.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

const char *const VERSION_PREFIX = "version:";

// The version's id, marked when a jar is present.
QString versionItemText(const VersionManager &versions, const GameVersion &version)
{
    if (!versions.isInstalled(version.id))
        return version.id;
    return version.id
        + (versions.needsInstall(version) ? MainWindow::tr("  (update available)")
                                          : MainWindow::tr("  (installed)"));
}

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
        if (!profiles.isEmpty())
            m_versionSelector->insertSeparator(m_versionSelector->count());
        for (const GameVersion &version : m_versions->versions()) {
            m_versionSelector->addItem(versionItemText(*m_versions, version),
                QString(QStringLiteral("version:") + version.id));
        }

        const QString active = store.activeProfile();
        int current = m_versionSelector->count() > 0 ? 0 : -1;
        if (!active.isEmpty()) {
            for (int i = 0; i < m_versionSelector->count(); ++i) {
                const QVariant data = m_versionSelector->itemData(i, Qt::UserRole);
                if (data.isValid() && data.toString() == active) {
                    current = i;
                    break;
                }
            }
        }
        m_versionSelector->setCurrentIndex(current);
        m_refilling = wasRefilling;
    }

    // A refill during a download (the profiles page, a finished manifest fetch) must not
    // offer PLAY before the download ends.
    m_playButton->setEnabled(!m_busy && !m_downloading && m_versionSelector->count() > 0);

    m_profileList->clear();
    for (const LaunchProfile &profile : profiles) {
        auto *item = new QListWidgetItem(profileListText(profile), m_profileList);
        item->setData(Qt::UserRole, profile.name);
    }
}

QString MainWindow::selectedVersionId() const
{
    const QString data = m_versionSelector->currentData(Qt::UserRole).toString();
    if (data.startsWith(QLatin1String(VERSION_PREFIX)))
        return data.mid(8);
    if (const LaunchProfile *profile = ProfileManager::get().find(data))
        return profile->version;
    return {};
}

QList<QString> MainWindow::profileJvmArgs() const
{
    const QString data = m_versionSelector->currentData(Qt::UserRole).toString();
    const ProfileManager &profiles = ProfileManager::get();
    if (const LaunchProfile *profile = profiles.find(data))
        return profiles.jvmArgsFor(*profile);
    return { QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m") };
}

QList<QString> MainWindow::authLaunchArgs() const
{
    const Settings &settings = Settings::get();
    const QString token = settings.authToken();
    if (token.isEmpty())
        return {};
    return { QStringLiteral("--username"),
        settings.authUsername(),
        QStringLiteral("--uuid"),
        settings.authUuid(),
        QStringLiteral("--token"),
        token,
        QStringLiteral("--authserver"),
        settings.serverUrl() };
}

void MainWindow::onPlayClicked()
{
    // One download at a time: a second press while busy would fetch the same file twice.
    if (m_busy || m_downloading)
        return;
    const QString id = selectedVersionId();
    if (id.isEmpty())
        return;
    Settings::get().setLastVersion(id);

    const QString javaPath = Settings::get().javaPath();
    if ((javaPath.isEmpty() || javaPath == QLatin1String("java"))
        && !RuntimeManager::isInstalled()) {
        setBusy(true, tr("Downloading Java runtime (one-time)..."));
        auto *runtime = new RuntimeManager(this);
        connect(runtime,
            &RuntimeManager::downloadProgress,
            this,
            [this](qint64 received, qint64 total) {
                onDownloadProgress(received, total);
            });
        connect(runtime, &RuntimeManager::installFinished, this, [this] {
            onRuntimeInstalled();
        });
        connect(runtime, &RuntimeManager::installFailed, this, [this](const QString &error) {
            m_downloading = false;
            setBusy(false, error);
        });
        m_downloading = true;
        runtime->install();
        return;
    }

    const QList<GameVersion> versions = m_versions->versions();
    const auto found =
        std::find_if(versions.cbegin(), versions.cend(), [&id](const GameVersion &v) {
            return v.id == id;
        });
    if (found == versions.cend())
        return;
    const GameVersion version = *found;

    if (m_versions->needsInstall(version)) {
        const QString text = m_versions->isInstalled(id) ? tr("Updating %1...").arg(id)
                                                         : tr("Downloading %1...").arg(id);
        setBusy(true, text);
        m_downloading = true;
        m_versions->install(version);
        return;
    }

    QString error;
    if (m_versions->launch(id, &error, profileJvmArgs() + authLaunchArgs()))
        m_status->setText(tr("Launched %1").arg(id));
    else
        m_status->setText(error);
}

void MainWindow::onSelectionChanged(int index)
{
    if (m_refilling)
        return;
    // Index -1 and the separator carry no data.
    const QString entry = m_versionSelector->itemData(index, Qt::UserRole).toString();
    if (!entry.isEmpty())
        ProfileManager::get().setActiveProfile(entry);
}

void MainWindow::onManifestReady(bool fromCache)
{
    populateProfiles();
    populateNews();
    if (fromCache)
        m_status->setText(tr("Offline - using cached version list"));
    else
        m_status->setText(tr("%1 versions available").arg(m_versions->versions().size()));
}

void MainWindow::onManifestFailed(const QString &error)
{
    m_status->setText(tr("Offline - no cached manifest (%1)").arg(error));
}

void MainWindow::onDownloadProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    m_progress->setMaximum(100);
    m_progress->setValue(static_cast<int>(received * 100 / total));
}

void MainWindow::onInstallFinished(const QString &versionId)
{
    m_busy = false;
    m_downloading = false;
    m_progress->hide();
    m_playButton->setEnabled(true);
    m_status->setText(tr("%1 installed - launching...").arg(versionId));
    QString error;
    if (!m_versions->launch(versionId, &error, profileJvmArgs() + authLaunchArgs()))
        m_status->setText(error);
    populateProfiles();
}

void MainWindow::onInstallFailed(const QString &error)
{
    m_downloading = false;
    setBusy(false, tr("Download failed: %1").arg(error));
}

void MainWindow::onGameExited(int exitCode)
{
    if (exitCode != 0)
        m_status->setText(tr("Game exited with code %1 - see Console").arg(exitCode));
}

void MainWindow::onRuntimeInstalled()
{
    m_downloading = false;
    m_progress->hide();
    setBusy(false, tr("Java runtime installed"));
    onPlayClicked();
}
