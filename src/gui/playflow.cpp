#include "gui/playflow.h"

#include "base/profilemanager.h"
#include "base/runtimemanager.h"
#include "base/settings.h"
#include "base/versionmanager.h"
#include "gui/playbar.h"
#include "gui/versionlabel.h"

#include <algorithm>

PlayFlow::PlayFlow(VersionManager *versions, PlayBar *bar, QObject *parent)
    : QObject(parent)
    , m_versions(versions)
    , m_bar(bar)
{
    connect(m_versions, &VersionManager::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(m_versions, &VersionManager::installFinished, this, &PlayFlow::onInstallFinished);
    connect(m_versions, &VersionManager::installFailed, this, [this](const QString &error) {
        onDownloadFailed(tr("Download failed: %1").arg(error));
    });
    connect(m_versions, &VersionManager::installStateKnown, this, &PlayFlow::onInstallStateKnown);
    connect(m_versions, &VersionManager::gameExited, this, [this](int exitCode) {
        if (exitCode != 0)
            m_bar->setStatus(tr("Game exited with code %1 - see Console").arg(exitCode));
    });
}

bool PlayFlow::canPlay() const
{
    // One download at a time: a second press while busy would fetch the same file twice.
    return m_state == State::Idle && !m_bar->isBusy();
}

void PlayFlow::beginAccountRequest(const QString &text)
{
    m_bar->setBusy(true, text);
}

void PlayFlow::endAccountRequest(const QString &text)
{
    m_bar->setBusy(m_state != State::Idle, text.isNull() ? m_bar->status() : text);
}

void PlayFlow::play()
{
    if (!canPlay())
        return;
    const QString entry = m_bar->selectedEntry();
    const QString id = versionOf(entry);
    if (id.isEmpty())
        return;
    Settings::get().setLastVersion(id);

    const QString javaPath = Settings::get().javaPath();
    if ((javaPath.isEmpty() || javaPath == QLatin1String("java"))
        && !RuntimeManager::isInstalled()) {
        installRuntime();
        return;
    }

    const QList<GameVersion> versions = m_versions->versions();
    const auto found =
        std::find_if(versions.cbegin(), versions.cend(), [&id](const GameVersion &v) {
            return v.id == id;
        });
    if (found == versions.cend())
        return;
    playVersion(*found);
}

void PlayFlow::playVersion(const GameVersion &version)
{
    const QString &id = version.id;
    const std::optional<bool> needsInstall = m_versions->needsInstall(version);
    if (!needsInstall) {
        // A jar changed since its last check is read again before it may start.
        m_checking = id;
        m_bar->setBusy(true, tr("Checking %1...").arg(id));
        setState(State::CheckingVersion);
        return;
    }
    if (*needsInstall) {
        const QString text = m_versions->isInstalled(id) ? tr("Updating %1...").arg(id)
                                                         : tr("Downloading %1...").arg(id);
        m_bar->setBusy(true, text);
        setState(State::DownloadingVersion);
        m_versions->install(version);
        return;
    }

    if (launch(id))
        m_bar->setStatus(tr("Launched %1").arg(id));
}

void PlayFlow::onInstallStateKnown(const QString &versionId)
{
    if (m_state != State::CheckingVersion || versionId != m_checking)
        return;
    setState(State::Idle);
    m_bar->setBusy(false, m_bar->status());
    for (const GameVersion &version : m_versions->versions()) {
        if (version.id == versionId) {
            playVersion(version);
            return;
        }
    }
}

void PlayFlow::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PlayFlow::installRuntime()
{
    m_bar->setBusy(true, tr("Downloading Java runtime (one-time)..."));
    auto *runtime = new RuntimeManager(this);
    connect(runtime, &RuntimeManager::downloadProgress, m_bar, &PlayBar::setProgress);
    connect(runtime, &RuntimeManager::installFinished, this, &PlayFlow::onRuntimeInstalled);
    connect(runtime, &RuntimeManager::installFailed, this, &PlayFlow::onDownloadFailed);
    setState(State::DownloadingRuntime);
    runtime->install();
}

void PlayFlow::onInstallFinished(const QString &versionId)
{
    setState(State::Idle);
    m_bar->setBusy(false, tr("%1 installed - launching...").arg(versionId));
    launch(versionId);
    emit versionInstalled();
}

void PlayFlow::onRuntimeInstalled()
{
    setState(State::Idle);
    m_bar->setBusy(false, tr("Java runtime installed"));
    play();
}

void PlayFlow::onDownloadFailed(const QString &text)
{
    setState(State::Idle);
    m_bar->setBusy(false, text);
}

bool PlayFlow::launch(const QString &versionId)
{
    QString error;
    const QString entry = m_bar->selectedEntry();
    if (m_versions->launch(versionId, &error, jvmArgs(entry) + sessionArgs()))
        return true;
    m_bar->setStatus(error);
    return false;
}

QString PlayFlow::versionOf(const QString &entry)
{
    const QString id = versionOfEntry(entry);
    if (!id.isEmpty())
        return id;
    if (const LaunchProfile *profile = ProfileManager::get().find(entry))
        return profile->version;
    return {};
}

QList<QString> PlayFlow::jvmArgs(const QString &entry)
{
    const ProfileManager &profiles = ProfileManager::get();
    if (const LaunchProfile *profile = profiles.find(entry))
        return profiles.jvmArgsFor(*profile);
    return { QStringLiteral("-Xms512m"), QStringLiteral("-Xmx2048m") };
}

QList<QString> PlayFlow::sessionArgs()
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
