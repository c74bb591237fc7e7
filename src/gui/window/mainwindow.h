#pragma once

#include "gui/window/page.h"

#include <QMainWindow>

#include <functional>

class AccountSession;
class AuthClient;
class ConsolePane;
class LauncherServices;
class CrashPanel;
class GameLauncher;
class InstallVerifier;
class ManifestStore;
class NewsArticlePage;
class NewsListPage;
class PlayBar;
class PlayFlow;
class QNetworkAccessManager;
class ProfileEditorPage;
class ProfilesListPage;
class QStackedWidget;
class SettingsPage;
class SessionKeeper;
class Sidebar;
class UpdateFlow;
class UpdateManager;
class VersionInstaller;

// The launcher's only window: a frame of banner, sidebar, page stack, play bar and console. The
// pages and the flows do the work; the frame switches pages and passes news between them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // When the pages that are not shown at first are built: with the window, or once its first
    // frame is on screen (what the launcher does, so that the window appears sooner). A page
    // asked for before then is built at once.
    enum class PageBuild {
        WithWindow,
        AfterFirstFrame,
    };

    // The services must outlive the window.
    explicit MainWindow(LauncherServices *services,
        QWidget *parent = nullptr,
        PageBuild build = PageBuild::WithWindow);
    ~MainWindow() override;

    void showPage(Page page);
    // Marks the navigation button of the page widget shown; none for a widget that is no page.
    void syncNavButtons(QWidget *current);
    // What ends the application (on quitting, after the last game, once an update is staged);
    // QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);
    // What keeps the launcher for its running games when the window closes.
    SessionKeeper *sessionKeeper() const { return m_keeper; }

protected:
    bool event(QEvent *event) override;

private:
    void buildPages();
    // Builds the page if only its stand-in is in the stack yet.
    void ensurePage(Page page);
    void buildLaterPages();
    void placePage(Page page, QWidget *widget);
    void buildNewsArticle();
    void buildProfilesList();
    void buildProfileEditor();
    void buildSettingsPage();
    void connectPages();
    void connectAccount();
    void connectNews();
    void connectServices();
    // Ctrl+Q quits (asking first while a game runs); F5 fetches the version list again.
    void connectShortcuts();
    void fetchManifestAgain();
    // Refills the play bar's selector and the profiles list from the store and the manifest.
    void refreshProfiles();
    void onManifestReady(bool fromCache);
    // The status line's text unless the play flow holds it.
    void showIdleStatus(const QString &text);

    ManifestStore *m_manifest = nullptr;
    VersionInstaller *m_installer = nullptr;
    InstallVerifier *m_verifier = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    GameLauncher *m_games = nullptr;
    UpdateManager *m_updater = nullptr;
    AuthClient *m_auth = nullptr;
    AccountSession *m_session = nullptr;

    Sidebar *m_sidebar = nullptr;
    QStackedWidget *m_pages = nullptr;
    NewsListPage *m_newsList = nullptr;
    NewsArticlePage *m_newsArticle = nullptr;
    ProfilesListPage *m_profilesList = nullptr;
    ProfileEditorPage *m_profileEditor = nullptr;
    SettingsPage *m_settingsPage = nullptr;
    PlayBar *m_playBar = nullptr;
    ConsolePane *m_console = nullptr;
    CrashPanel *m_crashPanel = nullptr;

    PlayFlow *m_playFlow = nullptr;
    UpdateFlow *m_updateFlow = nullptr;
    SessionKeeper *m_keeper = nullptr;
    bool m_laterPagesPending = false;
};
