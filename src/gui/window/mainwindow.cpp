#include "gui/window/mainwindow.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/profiles/profilemanager.h"
#include "base/update/updatemanager.h"
#include "base/versions/installverifier.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/account/accountcontrols.h"
#include "gui/account/profilepage.h"
#include "gui/console/consolepane.h"
#include "gui/console/consolesplitter.h"
#include "gui/console/crashpanel.h"
#include "gui/pages/newsarticlepage.h"
#include "gui/pages/newslistpage.h"
#include "gui/pages/profileeditorpage.h"
#include "gui/pages/profileslistpage.h"
#include "gui/pages/settingspage.h"
#include "gui/pages/verifyfilespanel.h"
#include "gui/window/bannerwidget.h"
#include "gui/window/lazypage.h"
#include "gui/window/playbar.h"
#include "gui/window/playflow.h"
#include "gui/window/sessionkeeper.h"
#include "gui/window/sidebar.h"
#include "gui/window/updateflow.h"
#include "gui/window/windowplacement.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const LAUNCHER_VERSION = TARNWICK_VERSION;

}

MainWindow::MainWindow(LauncherServices *services, QWidget *parent, PageBuild build)
    : QMainWindow(parent)
    , m_manifest(services->manifest())
    , m_installer(services->installer())
    , m_verifier(services->verifier())
    , m_network(services->network())
    , m_games(services->games())
    , m_updater(services->updater())
    , m_auth(services->auth())
    , m_session(services->session())
{

    setWindowTitle(tr("Tarnwick Launcher %1").arg(QString::fromLatin1(LAUNCHER_VERSION)));

    // The frame is built under the window itself: a finished tree moved under the styled window
    // would have every widget in it styled once more.
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new BannerWidget(central), 0);

    // Beside the sidebar: the pages above the handle, the crash panel and the console below it;
    // the sidebar keeps its height for its controls, the play bar its place at the bottom.
    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    column->addLayout(middle, 1);
    m_sidebar = new Sidebar(m_session, central);
    middle->addWidget(m_sidebar, 0);
    auto *splitter = new ConsoleSplitter(central);
    middle->addWidget(splitter, 1);
    // The stack goes into the splitter while empty: the splitter measures what it takes in,
    // and measuring every page there would lay them all out once before the window does.
    m_pages = new QStackedWidget(splitter);
    m_crashPanel = new CrashPanel(m_games, splitter->lowerArea());
    m_console = new ConsolePane(splitter->lowerArea());
    splitter->setParts(m_pages, m_crashPanel, m_console);
    buildPages();
    m_playBar = new PlayBar(central);
    column->addWidget(m_playBar, 0);

    m_playFlow = new PlayFlow(
        m_manifest, m_installer, m_games, services->runtime(), m_auth, m_session, m_playBar, this);
    m_updateFlow = new UpdateFlow(m_updater, m_playBar, m_games, this);
    connectPages();
    connectServices();
    connectShortcuts();
    m_sidebar->accountControls()->start();
    if (build == PageBuild::WithWindow)
        buildLaterPages();
    else
        m_laterPagesPending = true;

    auto *placement = new WindowPlacement(this, [this] {
        return static_cast<Page>(m_pages->currentIndex());
    });
    showPage(placement->restore());
    // Installed after the placement, it sees a close first: a window kept for a game stays
    // where it is.
    m_keeper = new SessionKeeper(this, m_games, this);

    m_manifest->refreshManifest();
    m_updater->checkForUpdate();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildPages()
{
    // Added in the order of Page; the pages not shown at first stand in as empty widgets until
    // built.
    m_newsList = new NewsListPage;
    m_pages->addWidget(m_newsList);
    m_pages->addWidget(new QWidget);
    m_pages->addWidget(new QWidget);
    m_pages->addWidget(new QWidget);
    // Its preview needs OpenGL, whose set-up alone costs more than the rest of the window:
    // built when the player first opens it.
    m_pages->addWidget(new LazyPage([this] {
        return new ProfilePage(m_session, m_network);
    }));
    m_pages->addWidget(new QWidget);
    connect(m_pages, &QStackedWidget::currentChanged, this, [this](int) {
        syncNavButtons(m_pages->currentWidget());
    });
}

bool MainWindow::event(QEvent *event)
{
    // The rest is built once this first frame is out, in a later turn of the event loop.
    if (event->type() == QEvent::Paint && m_laterPagesPending) {
        m_laterPagesPending = false;
        QTimer::singleShot(0, this, &MainWindow::buildLaterPages);
    }
    return QMainWindow::event(event);
}

void MainWindow::buildLaterPages()
{
    for (const Page page :
        { Page::NewsArticle, Page::ProfilesList, Page::ProfileEditor, Page::Settings })
        ensurePage(page);
}

void MainWindow::ensurePage(Page page)
{
    switch (page) {
    case Page::NewsArticle:
        if (!m_newsArticle)
            buildNewsArticle();
        break;
    case Page::ProfilesList:
        if (!m_profilesList)
            buildProfilesList();
        break;
    case Page::ProfileEditor:
        if (!m_profileEditor)
            buildProfileEditor();
        break;
    case Page::Settings:
        if (!m_settingsPage)
            buildSettingsPage();
        break;
    case Page::NewsList:
    case Page::Account:
        break;
    }
}

void MainWindow::placePage(Page page, QWidget *widget)
{
    const int index = static_cast<int>(page);
    QWidget *standIn = m_pages->widget(index);
    const bool current = m_pages->currentWidget() == standIn;
    m_pages->insertWidget(index, widget);
    if (current)
        m_pages->setCurrentWidget(widget);
    m_pages->removeWidget(standIn);
    delete standIn;
    // Made after the play bar, the page's widgets would come after it in the tab order; they
    // belong between the sidebar and the play bar, in their own order. (Qt reorders only
    // widgets that take focus.)
    QList<QWidget *> block;
    for (QWidget *next = widget->nextInFocusChain(); widget->isAncestorOf(next);
         next = next->nextInFocusChain()) {
        if (next->focusPolicy() != Qt::NoFocus)
            block.append(next);
    }
    QWidget *before = m_playBar->previousInFocusChain();
    while (before != m_playBar && before->focusPolicy() == Qt::NoFocus)
        before = before->previousInFocusChain();
    for (QWidget *each : std::as_const(block)) {
        QWidget::setTabOrder(before, each);
        before = each;
    }
}

void MainWindow::buildNewsArticle()
{
    m_newsArticle = new NewsArticlePage;
    placePage(Page::NewsArticle, m_newsArticle);
    connect(m_newsArticle, &NewsArticlePage::backRequested, this, [this] {
        showPage(Page::NewsList);
    });
}

void MainWindow::buildProfilesList()
{
    m_profilesList = new ProfilesListPage;
    placePage(Page::ProfilesList, m_profilesList);
    m_profilesList->setProfiles(ProfileManager::get().profiles());
    connect(m_profilesList, &ProfilesListPage::newRequested, this, [this] {
        ensurePage(Page::ProfileEditor);
        m_profileEditor->edit(nullptr);
        showPage(Page::ProfileEditor);
    });
    connect(m_profilesList, &ProfilesListPage::editRequested, this, [this](const QString &name) {
        if (const LaunchProfile *profile = ProfileManager::get().find(name)) {
            ensurePage(Page::ProfileEditor);
            m_profileEditor->edit(profile);
            showPage(Page::ProfileEditor);
        }
    });
    connect(m_profilesList, &ProfilesListPage::playRequested, this, [this](const QString &name) {
        // A refused play leaves the entry a running download will launch.
        if (!m_playFlow->canPlay())
            return;
        ProfileManager::get().setActiveProfile(name);
        refreshProfiles();
        m_playFlow->play();
    });
    connect(m_profilesList, &ProfilesListPage::deleteRequested, this, [this](const QString &name) {
        ProfileManager::get().remove(name);
        refreshProfiles();
    });
    connect(m_profilesList, &ProfilesListPage::backRequested, this, [this] {
        showPage(Page::NewsList);
    });
}

void MainWindow::buildProfileEditor()
{
    m_profileEditor = new ProfileEditorPage(m_manifest, m_installer);
    placePage(Page::ProfileEditor, m_profileEditor);
    connect(m_profileEditor, &ProfileEditorPage::saved, this, [this] {
        refreshProfiles();
        showPage(Page::NewsList);
    });
    connect(m_profileEditor, &ProfileEditorPage::cancelled, this, [this] {
        showPage(Page::ProfilesList);
    });
}

void MainWindow::buildSettingsPage()
{
    m_settingsPage = new SettingsPage;
    m_settingsPage->addSection(new VerifyFilesPanel(m_verifier));
    placePage(Page::Settings, m_settingsPage);
    m_settingsPage->setDownloadRunning(m_playFlow->isDownloading());
    connect(m_settingsPage, &SettingsPage::saved, this, [this] {
        m_manifest->refreshManifest();
        showPage(Page::NewsList);
        showIdleStatus(tr("Settings saved"));
    });
    connect(m_playFlow, &PlayFlow::stateChanged, m_settingsPage, [this] {
        m_settingsPage->setDownloadRunning(m_playFlow->isDownloading());
    });
    connect(m_settingsPage, &SettingsPage::cancelled, this, [this] {
        showPage(Page::NewsList);
    });
}

void MainWindow::connectPages()
{
    connect(m_sidebar, &Sidebar::pageRequested, this, &MainWindow::showPage);
    connect(m_sidebar, &Sidebar::consoleToggled, m_console, &ConsolePane::toggle);

    connectAccount();
    connectNews();

    connect(m_playBar, &PlayBar::playClicked, m_playFlow, &PlayFlow::play);
    connect(m_playBar, &PlayBar::entryChosen, this, [](const QString &entry) {
        ProfileManager::get().setActiveProfile(entry);
    });
    connect(m_playFlow, &PlayFlow::versionInstalled, this, &MainWindow::refreshProfiles);
}

void MainWindow::connectAccount()
{
    AccountControls *account = m_sidebar->accountControls();
    connect(account, &AccountControls::requestStarted, m_playFlow, &PlayFlow::beginAccountRequest);
    connect(account, &AccountControls::requestEnded, m_playFlow, &PlayFlow::endAccountRequest);
    connect(account, &AccountControls::statusMessage, m_playBar, &PlayBar::setStatus);
    // The game starts for the account PLAY was pressed with: it stays while the start waits.
    connect(m_playFlow, &PlayFlow::stateChanged, account, [account](PlayFlow::State state) {
        account->setHeld(state == PlayFlow::State::Launching);
    });
    connect(account, &AccountControls::sessionChanged, this, [this](bool signedIn) {
        m_sidebar->setAccountPageAvailable(signedIn);
        m_playBar->setPlayVisible(signedIn);
        // Its button is gone with the session: the page goes too, so a shown button is marked.
        if (!signedIn && m_pages->currentIndex() == static_cast<int>(Page::Account))
            showPage(Page::NewsList);
    });
}

void MainWindow::connectNews()
{
    connect(m_newsList, &NewsListPage::itemOpened, this, [this](int index) {
        const QList<NewsItem> news = m_manifest->news();
        if (index < 0 || index >= news.size())
            return;
        ensurePage(Page::NewsArticle);
        m_newsArticle->showItem(news.at(index));
        showPage(Page::NewsArticle);
    });
    connect(m_newsList, &NewsListPage::retryRequested, this, &MainWindow::fetchManifestAgain);
}

void MainWindow::connectServices()
{
    connect(m_manifest, &ManifestStore::manifestReady, this, &MainWindow::onManifestReady);
    connect(m_manifest, &ManifestStore::manifestFailed, this, [this](const QString &error) {
        m_playBar->setStatus(tr("Offline - no cached manifest (%1)").arg(error));
        m_newsList->setRetryOffered(true);
    });
    connect(m_manifest, &ManifestStore::manifestUnverified, this, [this](bool fromCache) {
        if (fromCache)
            onManifestReady(true);
        m_playBar->setStatus(tr("Offline - the version list's signature does not verify"));
    });
    connect(m_manifest,
        &ManifestStore::manifestRefused,
        this,
        [this](const QString &status, bool fromCache) {
            if (fromCache)
                onManifestReady(true);
            m_playBar->setStatus(status);
        });
    connect(m_games, &GameLauncher::gameLog, m_console, &ConsolePane::appendLines);
    connect(m_playFlow, &PlayFlow::notice, m_console, [this](const QString &line) {
        m_console->appendLines(line, GameProcess::Stream::Launcher);
    });
    connect(m_crashPanel, &CrashPanel::consoleRequested, m_console, &ConsolePane::reveal);
    connect(
        m_crashPanel, &CrashPanel::logsFolderRequested, m_console, &ConsolePane::openLogsFolder);
    connect(
        m_installer, &VersionInstaller::installStateKnown, m_playBar, [this](const QString &id) {
            m_playBar->relabelVersion(*m_manifest, *m_installer, id);
        });
}

void MainWindow::connectShortcuts()
{
    auto *quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, [this] {
        m_keeper->requestQuit();
    });
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &MainWindow::fetchManifestAgain);
}

void MainWindow::fetchManifestAgain()
{
    m_newsList->setRetryOffered(false);
    showIdleStatus(tr("Checking for versions..."));
    m_manifest->refreshManifest();
}

void MainWindow::showPage(Page page)
{
    ensurePage(page);
    // The profiles list shows the store as it is now.
    if (page == Page::ProfilesList)
        refreshProfiles();
    m_pages->setCurrentIndex(static_cast<int>(page));
}

void MainWindow::syncNavButtons(QWidget *current)
{
    const int index = current ? m_pages->indexOf(current) : -1;
    m_sidebar->markPage(index >= 0 ? std::optional<Page>(static_cast<Page>(index)) : std::nullopt);
}

void MainWindow::setQuitAction(std::function<void()> quit)
{
    m_keeper->setQuitAction(quit);
    m_updateFlow->setQuitAction(std::move(quit));
}

void MainWindow::refreshProfiles()
{
    ProfileManager &store = ProfileManager::get();
    m_playBar->setEntries(store.profiles(), *m_manifest, *m_installer, store.activeProfile());
    if (m_profilesList)
        m_profilesList->setProfiles(store.profiles());
}

void MainWindow::onManifestReady(bool fromCache)
{
    refreshProfiles();
    m_newsList->setNews(m_manifest->news());
    m_newsList->setRetryOffered(false);
    if (fromCache)
        showIdleStatus(tr("Offline - using cached version list"));
    else
        showIdleStatus(tr("%n versions available", nullptr, int(m_manifest->versions().size())));
}

void MainWindow::showIdleStatus(const QString &text)
{
    // A running game, a download or a start keeps its own text while it lasts.
    if (m_playFlow->state() == PlayFlow::State::Idle)
        m_playBar->setStatus(text);
}
