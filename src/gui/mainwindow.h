#pragma once

#include "gui/page.h"

#include <QMainWindow>

#include <functional>

class AuthClient;
class ConsolePane;
class CrashPanel;
class NewsArticlePage;
class NewsListPage;
class PlayBar;
class PlayFlow;
class ProfileEditorPage;
class ProfilesListPage;
class QStackedWidget;
class SettingsPage;
class Sidebar;
class UpdateFlow;
class UpdateManager;
class VersionManager;

// The launcher's only window: a frame of banner, sidebar, page stack, play bar and console. The
// pages and the flows do the work; the frame switches pages and passes news between them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void showPage(Page page);
    // Marks the navigation button of the page widget shown; none for a widget that is no page.
    void syncNavButtons(QWidget *current);
    // What ends the application once an update is staged; QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);

private:
    void buildPages();
    void connectPages();
    void connectAccount();
    void connectNews();
    void connectProfiles();
    void connectServices();
    // Ctrl+Q quits; F5 fetches the version list again.
    void connectShortcuts();
    void fetchManifestAgain();
    // Refills the play bar's selector and the profiles list from the store and the manifest.
    void refreshProfiles();
    void onManifestReady(bool fromCache);

    VersionManager *m_versions = nullptr;
    UpdateManager *m_updater = nullptr;
    AuthClient *m_auth = nullptr;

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
};
