/*
 * Builds the launcher's window and ties its widgets to the services for accounts, versions and
 * updates. The constructor creates the services, then the widgets, then the connections, and
 * requests the manifest and the update check last, so that answers find their receivers ready.
 * Some pages are reached by fixed index in m_pages, which makes the order of the build calls part
 * of the design. Game output collects in m_consolePending and reaches the console in batches,
 * through a single-shot timer whose interval follows the cost of the batch before.
 */
#include "gui/mainwindow.h"

#include "base/authclient.h"
#include "gui/profilepage.h"
#include "base/sessionstore.h"
#include "base/settings.h"
#include "gui/bannerwidget.h"
#include "base/updatemanager.h"
#include "base/versionmanager.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char *const LAUNCHER_VERSION = TARNWICK_VERSION;
// Limits both the paragraphs the pane keeps and the lines waiting in m_consolePending;
// flushConsole() relies on the two being equal.
constexpr int CONSOLE_MAX_BLOCKS = 5000;
// A game can print far faster than the pane can lay out lines one by one, so the
// lines gathered meanwhile are added together at most this often; while flushes are
// expensive (a flood of output) they are spaced further apart to keep the window answering.
constexpr int CONSOLE_FLUSH_MS = 25;
constexpr int CONSOLE_FLUSH_MAX_MS = 250;

}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The services come before buildUi() because buildProfilePage() hands m_auth to the page it
    // creates. As children of the window they are deleted with it.
    m_versions = new VersionManager(this);
    m_updater = new UpdateManager(this);
    m_auth = new AuthClient(this);

    buildUi();

    connect(m_auth,
        &AuthClient::loginSucceeded,
        this,
        [this](const QString &username, const QString &uuid, const QString &token) {
            onLoginSucceeded(username, uuid, token);
        });
    connect(m_auth, &AuthClient::loginFailed, this, [this](const QString &error) {
        onLoginFailed(error);
    });
    connect(m_auth, &AuthClient::validationResult, this, [this](bool valid) {
        onValidationResult(valid);
    });
    connect(m_auth, &AuthClient::loggedOut, this, [this] {
        onLoggedOut();
    });
    updateAuthUi();

    // The result comes back through validationResult, which is why the account signals are
    // connected before this call.
    const QString token = Settings::get().authToken();
    if (!token.isEmpty())
        m_auth->validate(token);
    // A token kept in the keyring arrives later; until then the window is logged out.
    if (!SessionStore::get().isLoaded()) {
        // isLoaded() is asked first because a loaded signal sent before this connection would not
        // reach the lambda. The token is then read afresh, since the copy above was taken before
        // the store had finished.
        connect(&SessionStore::get(), &SessionStore::loaded, this, [this] {
            updateAuthUi();
            const QString loaded = Settings::get().authToken();
            if (!loaded.isEmpty())
                m_auth->validate(loaded);
        });
    }

    connect(m_versions, &VersionManager::manifestReady, this, [this](bool fromCache) {
        onManifestReady(fromCache);
    });
    connect(m_versions, &VersionManager::manifestFailed, this, [this](const QString &error) {
        onManifestFailed(error);
    });
    connect(
        m_versions, &VersionManager::downloadProgress, this, [this](qint64 received, qint64 total) {
            onDownloadProgress(received, total);
        });
    connect(m_versions, &VersionManager::installFinished, this, [this](const QString &versionId) {
        onInstallFinished(versionId);
    });
    connect(m_versions, &VersionManager::installFailed, this, [this](const QString &error) {
        onInstallFailed(error);
    });
    connect(m_versions, &VersionManager::gameLog, this, &MainWindow::appendConsole);
    connect(m_versions, &VersionManager::gameExited, this, [this](int exitCode) {
        onGameExited(exitCode);
    });

    connect(m_updater, &UpdateManager::updateAvailable, this, [this](const QString &newVersion) {
        onUpdateAvailable(newVersion);
    });
    connect(m_updater, &UpdateManager::updateProgress, this, [this](qint64 received, qint64 total) {
        onUpdateProgress(received, total);
    });
    connect(m_updater, &UpdateManager::updateReady, this, [this](const QString &newVersion) {
        onUpdateReady(newVersion);
    });
    connect(m_updater, &UpdateManager::updateDeferred, this, [this](const QString &newVersion) {
        onUpdateDeferred(newVersion);
    });
    // Without this a failed download would leave "Updating launcher to..." up for good.
    connect(m_updater, &UpdateManager::updateFailed, this, [this](const QString &error) {
        onUpdateFailed(error);
    });

    // Both requests stay below the connections: a signal emitted before its connect() is lost, and
    // the window would go on showing its first status text.
    m_versions->refreshManifest();
    m_updater->checkForUpdate();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildUi()
{
    setWindowTitle(tr("Tarnwick Launcher %1").arg(QString::fromLatin1(LAUNCHER_VERSION)));
    resize(1080, 600);

    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(new BannerWidget(central), 0);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    column->addLayout(middle, 1);
    buildSidebar();
    // buildSidebar() creates the sidebar without a parent; adding it to this layout, which already
    // belongs to central, gives it one.
    middle->addWidget(m_sidebar, 0);
    m_pages = new QStackedWidget(central);
    // The order of these calls fixes the page indices. The news list and article take 0 and 1, and
    // syncNavButtons() and showProfilesPage() expect the profiles pages at 2 and 3, so nothing may
    // be added before or between them.
    buildNewsPages();
    buildProfilePages();
    buildProfilePage();
    buildSettingsPage();
    middle->addWidget(m_pages, 1);
    // One connection covers page switches from any code. It is made after the pages are added, so
    // the currentChanged sent for the first page is missed; buildSidebar() checks the News button
    // by hand for that reason.
    connect(m_pages, &QStackedWidget::currentChanged, this, [this](int) {
        syncNavButtons(m_pages->currentWidget());
    });

    auto *bottom = new QWidget(central);
    auto *bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(12, 6, 12, 12);
    m_status = new QLabel(tr("Checking for versions..."), bottom);
    m_status->setObjectName(QStringLiteral("status"));
    // Server texts (errors, names) end up here; never let them render as markup.
    m_status->setTextFormat(Qt::PlainText);
    bar->addWidget(m_status, 1);
    m_progress = new QProgressBar(bottom);
    m_progress->setFixedWidth(180);
    m_progress->hide();
    bar->addWidget(m_progress);
    m_versionSelector = new QComboBox(bottom);
    m_versionSelector->setMinimumWidth(200);
    // currentIndexChanged is also sent when code fills or clears the selector, not just when the
    // player picks an entry, so onSelectionChanged() must cope with both, and with index -1 for no
    // selection.
    connect(m_versionSelector, &QComboBox::currentIndexChanged, this, [this](int index) {
        onSelectionChanged(index);
    });
    bar->addWidget(m_versionSelector);
    m_playButton = new QPushButton(tr("PLAY"), bottom);
    m_playButton->setObjectName(QStringLiteral("playButton"));
    // setBusy() changes the enabled state but not the visibility, so the button has to be shown
    // separately.
    m_playButton->setEnabled(false);
    m_playButton->hide();
    connect(m_playButton, &QPushButton::clicked, this, &MainWindow::onPlayClicked);
    bar->addWidget(m_playButton);
    column->addWidget(bottom, 0);

    setCentralWidget(central);

    m_console = new QPlainTextEdit(central);
    m_console->setReadOnly(true);
    m_console->setMaximumBlockCount(CONSOLE_MAX_BLOCKS);
    QFont mono(QStringLiteral("Consolas"));
    // Where Consolas is not installed, the hint makes Qt look for another fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    m_console->setFont(mono);
    m_console->hide();
    m_consoleFlush = new QTimer(this);
    // The timer runs once per batch: appendConsole() starts it when a line arrives, and it stays
    // idle while the game prints nothing.
    m_consoleFlush->setSingleShot(true);
    m_consoleFlush->setInterval(CONSOLE_FLUSH_MS);
    connect(m_consoleFlush, &QTimer::timeout, this, &MainWindow::flushConsole);
    column->addWidget(m_console, 0);
}

void MainWindow::buildSidebar()
{
    m_sidebar = new QWidget;
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFixedWidth(176);
    auto *layout = new QVBoxLayout(m_sidebar);
    layout->setContentsMargins(10, 12, 10, 12);
    layout->setSpacing(4);

    // The lambda holds layout by reference, so it must not be kept beyond this function.
    auto navButton = [&](const QString &text) {
        auto *button = new QToolButton(m_sidebar);
        button->setObjectName(QStringLiteral("navButton"));
        button->setText(text);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button, 0);
        return button;
    };
    m_newsButton = navButton(tr("News"));
    m_newsButton->setChecked(true);
    // m_pages is still null while the sidebar is built. This lambda and the click handlers below
    // read the members when clicked, after buildUi() has set them.
    connect(m_newsButton, &QToolButton::clicked, this, [this] {
        m_pages->setCurrentIndex(0);
    });
    m_profilesButton = navButton(tr("Profiles"));
    // Goes through showProfilesPage() instead of setting the index here, so that the list is
    // refilled on each visit.
    connect(m_profilesButton, &QToolButton::clicked, this, [this] {
        showProfilesPage();
    });
    m_profileButton = navButton(tr("Profile"));
    m_profileButton->hide();
    connect(m_profileButton, &QToolButton::clicked, this, [this] {
        m_pages->setCurrentWidget(m_profilePage);
    });
    m_settingsButton = navButton(tr("Settings"));
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        m_pages->setCurrentWidget(m_settingsPage);
    });

    layout->addStretch(1);

    m_usernameEdit = new QLineEdit(m_sidebar);
    m_usernameEdit->setPlaceholderText(tr("Username"));
    layout->addWidget(m_usernameEdit);
    m_passwordEdit = new QLineEdit(m_sidebar);
    m_passwordEdit->setPlaceholderText(tr("Password"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    connect(m_passwordEdit, &QLineEdit::returnPressed, this, &MainWindow::onLoginClicked);
    layout->addWidget(m_passwordEdit);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_loginButton = new QPushButton(tr("Login"), m_sidebar);
    connect(m_loginButton, &QPushButton::clicked, this, &MainWindow::onLoginClicked);
    m_registerButton = new QPushButton(tr("Register"), m_sidebar);
    connect(m_registerButton, &QPushButton::clicked, this, &MainWindow::onRegisterClicked);
    // Two buttons share the sidebar's 156 pixels: the theme's 16-pixel side padding would
    // clip "Register", so these two keep less of it.
    for (QPushButton *button : { m_loginButton, m_registerButton })
        button->setStyleSheet(QStringLiteral("QPushButton { padding:7px 4px; }"));
    buttons->addWidget(m_loginButton);
    buttons->addWidget(m_registerButton);
    layout->addLayout(buttons, 0);

    m_accountLabel = new QLabel(m_sidebar);
    m_accountLabel->setWordWrap(true);
    m_accountLabel->hide();
    layout->addWidget(m_accountLabel);

    m_logoutButton = new QPushButton(tr("Logout"), m_sidebar);
    m_logoutButton->hide();
    connect(m_logoutButton, &QPushButton::clicked, this, &MainWindow::onLogoutClicked);
    layout->addWidget(m_logoutButton);

    m_consoleButton = new QPushButton(tr("Console"), m_sidebar);
    m_consoleButton->setToolTip(tr("Toggle debug console (game stdout/stderr)"));
    connect(m_consoleButton, &QPushButton::clicked, this, [this] {
        // Hiding the console lasts only until the next line of output, because appendConsole()
        // shows it again.
        m_console->setVisible(m_console->isHidden());
    });
    layout->addWidget(m_consoleButton);
}

// This page is found by its pointer, not by an index, so its place in the stack is free as long as
// it follows the pages with fixed indices.
void MainWindow::buildProfilePage()
{
    m_profilePage = new ProfilePage(m_auth, this);
    m_pages->addWidget(m_profilePage);
}

// Keeps the busy flag, play button, progress bar and status text in step. The text is replaced in
// both directions, so a caller ending the busy state passes the closing message too. The bar's
// value is left as it was.
void MainWindow::setBusy(bool busy, const QString &text)
{
    m_busy = busy;
    m_playButton->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_status->setText(text);
}

void MainWindow::appendConsole(const QString &line)
{
    if (m_console->isHidden())
        m_console->show();
    m_consolePending.append(line);
    // Lines beyond what the pane keeps would only be dropped by the next flush.
    if (m_consolePending.size() > CONSOLE_MAX_BLOCKS)
        m_consolePending.removeFirst();
    // A running timer is left alone: starting it again for each line would keep pushing the flush
    // back, and a steady stream of output would never appear.
    if (!m_consoleFlush->isActive())
        m_consoleFlush->start();
}

void MainWindow::flushConsole()
{
    if (m_consolePending.isEmpty())
        return;
    // Times the joining as well as the insertion; the result sets the pause before the next flush.
    QElapsedTimer cost;
    cost.start();
    // One insertion of many lines: each line still becomes its own paragraph.
    const QString text = m_consolePending.join(QLatin1Char('\n'));
    // appendConsole() caps the queue, so 5000 is the largest size seen here. With 4999 lines
    // waiting, the text is appended and the pane trims its own top.
    if (m_consolePending.size() >= CONSOLE_MAX_BLOCKS) {
        // Every line shown is replaced: rebuilding the text is far cheaper than
        // appending and then trimming as many lines from the top.
        QScrollBar *bar = m_console->verticalScrollBar();
        // Read before setPlainText(), which resets the scroll position. appendPlainText() in the
        // other branch follows the end by itself when the view is already there.
        const bool atBottom = bar->value() == bar->maximum();
        m_console->setPlainText(text);
        if (atBottom)
            bar->setValue(bar->maximum());
    } else {
        m_console->appendPlainText(text);
    }
    m_consolePending.clear();
    const qint64 spentMs = cost.elapsed();
    // Pausing five times the cost leaves most of the time to the window. A 2 ms flush gives 10,
    // raised to 25; 20 ms gives 100; 80 ms gives 400, lowered to 250. The single-shot timer has
    // already stopped, so the new interval counts from the next start.
    m_consoleFlush->setInterval(
        int(qBound(qint64(CONSOLE_FLUSH_MS), spentMs * 5, qint64(CONSOLE_FLUSH_MAX_MS))));
}

void MainWindow::syncNavButtons(QWidget *current)
{
    // A list and the page opened from it share one button, hence the pairs of indices. indexOf()
    // gives -1 for a widget outside the stack, and the null checks below stop a missing current
    // widget from matching a page not yet created.
    const int index = m_pages->indexOf(current);
    m_newsButton->setChecked(index == 0 || index == 1);
    m_profilesButton->setChecked(index == 2 || index == 3);
    m_profileButton->setChecked(current != nullptr && current == m_profilePage);
    m_settingsButton->setChecked(current != nullptr && current == m_settingsPage);
}

void MainWindow::showProfilesPage()
{
    // Filled before the switch, so the page does not appear with an outdated list.
    populateProfiles();
    m_pages->setCurrentIndex(2);
}
