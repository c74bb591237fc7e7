// The sidebar's account controls, driven through the real window's widgets.
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "testserver.h"
#include "widgetfinder.h"

#include <QChildEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QToolButton>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The blanks at both ends matter: login() expects them in the request body, while cleanup()
// searches for the trimmed form, which is contained in the untrimmed one and so finds either.
const QString PASSWORD = QStringLiteral("  s3cret pass  ");
// Handed out by the test server's login answers, whereas STORED_TOKEN is saved before a window
// opens. The two differ so that a token check tells which session is held.
const QString TOKEN = QStringLiteral("sidebar-token-4e7a");
const QString STORED_TOKEN = QStringLiteral("stored-token-91c2");
const QString ODD_NAME = QStringLiteral("A<b>&c");

// An account id of the server's form, one per name.
QString uuidOf(const QString &name)
{
    // A version 5 UUID is a hash of namespace and name, so the same name gives the same id on each
    // call and tests can recompute it instead of passing it along.
    return QUuid::createUuidV5(QUuid(), name).toString(QUuid::WithoutBraces);
}

// The body of a successful login or registration. The values are inserted without JSON escaping,
// so a name or token must not hold a quote or a backslash.
QByteArray session(const QString &name, const QString &token)
{
    // The arg() overload with several arguments replaces the markers in one pass, so a "%2" inside
    // the name would stay as it is.
    return QStringLiteral(R"({"username":"%1","uuid":"%2","token":"%3"})")
        .arg(name, uuidOf(name), token)
        .toUtf8();
}

// Sends stdout and stderr of this process to a file while a test runs, so the
// test can check what the launcher printed; the text is passed on afterwards.
// Notes every object that gets a parent, in order: a network reply is made a
// child of its manager the moment the request is issued. The two requests of
// start-up travel on separate connections, so their arrival order says nothing.
class ChildRecorder : public QObject
{
public:
    // Kept as bare addresses, to be compared but not dereferenced: at the time of ChildAdded a
    // child may not be fully constructed, and it may be gone by the time the list is read.
    QList<QObject *> children;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only noted, not consumed: the base class returns false, so the event still reaches its
        // receiver.
        if (event->type() == QEvent::ChildAdded)
            children << static_cast<QChildEvent *>(event)->child();
        return QObject::eventFilter(watched, event);
    }
};

// Works on the file descriptors instead of the stdio streams, so text written straight to
// descriptor 1 or 2 is caught too. start() and stop() go in pairs; init() and cleanup() make the
// two calls around each test.
class OutputCapture
{
public:
    bool start()
    {
        // If the file can't be opened, nothing has been redirected yet and m_out is still -1, so a
        // later stop() does nothing.
        m_file = std::make_unique<QTemporaryFile>();
        if (!m_file->open())
            return false;
        // Empties the stdio buffers while they still lead to the real output; otherwise text from
        // before the capture would end up in the file.
        fflush(stdout);
        fflush(stderr);
        // Copies of the real outputs, kept for stop() to restore. Both streams are then pointed at
        // duplicates of one descriptor, which share a file offset, so they append after each other
        // instead of overwriting.
        m_out = ::dup(STDOUT_FILENO);
        m_err = ::dup(STDERR_FILENO);
        ::dup2(m_file->handle(), STDOUT_FILENO);
        ::dup2(m_file->handle(), STDERR_FILENO);
        return true;
    }

    QByteArray stop()
    {
        if (m_out < 0)
            return {};
        // Must come before the descriptors are restored, or text still buffered would go past the
        // file and be absent from the result.
        fflush(stdout);
        fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
        // Marks the capture as ended, so another stop() returns an empty array instead of using
        // closed descriptors.
        m_out = m_err = -1;
        // The writes moved the offset that the file's own descriptor shares with its duplicates;
        // reading has to begin at the start again.
        m_file->seek(0);
        const QByteArray text = m_file->readAll();
        m_file.reset();
        // Passes everything on through stdout, including what was written to stderr, now that
        // stdout is the real one again.
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
        return text;
    }

private:
    std::unique_ptr<QTemporaryFile> m_file;
    // Both are -1 while no capture runs; stop() tests only m_out.
    int m_out = -1;
    int m_err = -1;
};

}

// One server serves the whole run, while the window and its services are made anew by makeWindow()
// in each test. Routes, the server address and any stored session have to be set up before
// makeWindow(), because the window sends its start-up requests at once. cleanup() then looks
// through everything printed or displayed for the secrets, so each test row is also a leak check.
class TestAccountControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loggedOutStart();
    void blankInput_data();
    void blankInput();
    void enterInUserNameDoesNothing();
    void login_data();
    void login();
    void loginFailure_data();
    void loginFailure();
    void overlappingRequestRefused_data();
    void overlappingRequestRefused();
    void logout_data();
    void logout();
    void logoutWithoutToken();
    void startupValidation_data();
    void startupValidation();
    void lateVerdictKeepsNewerSession();
    void validationBeforeManifest();

private:
    void routeDefaults();
    // Shows the window without running the event loop, so no answer is handled
    // before the test looks at the start state.
    void makeWindow();
    void fill(const QString &name, const QString &password);
    // Waits for a request of the test's own to the server, by which time one
    // the window had sent before would have arrived too.
    void barrier();
    QList<TestServer::Request> authRequests() const;

    QLineEdit *userField() const;
    QLineEdit *passwordField() const;
    QPushButton *button(const QString &text) const;
    QToolButton *profileButton() const;
    QLabel *accountLabel() const;
    QLabel *status() const;
    QPushButton *play() const;
    QProgressBar *progress() const;
    // The account page's "UUID: ..." line; empty while it holds no account.
    QString accountPageUuid() const;
    void verifyLoggedIn(bool loggedIn) const;

    // Declared first and so destroyed last, after the services and the window that send requests
    // to it.
    std::unique_ptr<TestServer> m_server;
    // Built before the window and dropped after it, as main() does.
    std::unique_ptr<LauncherServices> m_services;
    std::unique_ptr<MainWindow> m_window;
    OutputCapture m_capture;
};

void TestAccountControls::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    routeDefaults();
    // Set once for the run, since no test changes it. The server address below is set again in
    // init(), because some tests point it elsewhere.
    Settings::get().setManifestUrl(m_server->url(QStringLiteral("/manifest.json")).toString());
    Settings::get().setServerUrl(m_server->url().toString());
}

// Called once at the start and again from cleanup(), because clearRoutes() removes these routes
// together with the test's own.
void TestAccountControls::routeDefaults()
{
    // The manifest and update fetches of start-up never get an answer, so no
    // handler of theirs writes the status label while a test reads it.
    TestServer::Response silent = TestServer::Response::json("{}");
    // One day: 24 * 3600 * 1000 = 86,400,000 ms, far longer than a test run and still within a
    // 32-bit int.
    silent.delayMs = 24 * 3600 * 1000;
    m_server->route("GET", QStringLiteral("/manifest.json"), silent);
    m_server->route("GET", QStringLiteral("/barrier"), TestServer::Response::json("{}"));
}

void TestAccountControls::init()
{
    // Undoes the changes of tests such as loginFailure() and startupValidation(), which leave a
    // closed address or the address of their own server behind.
    Settings::get().setServerUrl(m_server->url().toString());
    // Each test starts signed out; one that needs a session saves it itself before makeWindow().
    SessionStore::get().clear();
    // Without this, checks for exactly one request or for none would count those of earlier tests.
    m_server->clearRequests();
    QVERIFY(m_capture.start());
}

void TestAccountControls::cleanup()
{
    // The texts are copied now because the labels die with the window below; they are checked only
    // after everything has been taken down.
    QStringList shown;
    if (m_window) {
        shown << status()->text() << accountLabel()->text()
              << m_window->findChild<QPlainTextEdit *>()->toPlainText();
    }
    // The window was given a plain pointer to the services, so it has to go before them.
    m_window.reset();
    m_services.reset();
    m_server->clearRoutes();
    routeDefaults();
    // Stopped after the window and services are gone, so what they print while being destroyed is
    // checked as well. It also has to precede the checks below: a failing QVERIFY2 returns at once
    // and would leave the output redirected.
    const QByteArray printed = m_capture.stop();

    for (const QString &secret : { PASSWORD.trimmed(), TOKEN, STORED_TOKEN }) {
        // A failed QCOMPARE on a token can print its value during the capture, so this message may
        // follow as a second failure of the same test.
        QVERIFY2(!printed.contains(secret.toUtf8()), "a secret was printed");
        for (const QString &text : std::as_const(shown))
            QVERIFY2(!text.contains(secret), "a secret was shown");
    }
}

void TestAccountControls::makeWindow()
{
    // Assigning new services destroys the old ones, so a window that still points to them is
    // dropped first.
    m_window.reset();
    m_services = std::make_unique<LauncherServices>();
    m_window = std::make_unique<MainWindow>(m_services.get());
    // isVisible() holds for a child widget only once its window is shown, and the visibility
    // checks depend on that.
    m_window->show();
}

void TestAccountControls::fill(const QString &name, const QString &password)
{
    userField()->setText(name);
    passwordField()->setText(password);
}

void TestAccountControls::barrier()
{
    // Declared before the reply, which is a child of this manager: the reply is destroyed first
    // and detaches itself. In the other order the manager would delete it and the unique_ptr would
    // delete it again.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(m_server->url(QStringLiteral("/barrier")))));
    // Attached before the event loop runs again, so the signal can't have been missed. The wait
    // also lets the window's own network traffic go ahead.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
}

// Covers login, register, validate and logout alike, so an empty result means that none of them
// was sent.
QList<TestServer::Request> TestAccountControls::authRequests() const
{
    QList<TestServer::Request> found;
    for (const TestServer::Request &request : m_server->requests()) {
        if (request.path.startsWith(QStringLiteral("/auth/")))
            found << request;
    }
    return found;
}

// Like the other finders, this searches again on each call, since makeWindow() replaces the window
// and a remembered pointer would dangle.
QLineEdit *TestAccountControls::userField() const
{
    return WidgetFinder::findByPlaceholder(m_window.get(), QStringLiteral("Username"));
}

QLineEdit *TestAccountControls::passwordField() const
{
    return WidgetFinder::findByPlaceholder(m_window.get(), QStringLiteral("Password"));
}

// Searches only below the sidebar, so a button with the same text on one of the pages isn't taken
// by mistake.
QPushButton *TestAccountControls::button(const QString &text) const
{
    return WidgetFinder::findButton(
        m_window->findChild<QWidget *>(QStringLiteral("sidebar")), text);
}

QToolButton *TestAccountControls::profileButton() const
{
    return WidgetFinder::findNavButton(m_window.get(), QStringLiteral("Profile"));
}

QLabel *TestAccountControls::accountLabel() const
{
    // The sidebar's only label.
    return m_window->findChild<QWidget *>(QStringLiteral("sidebar"))->findChild<QLabel *>();
}

QLabel *TestAccountControls::status() const
{
    // The bottom bar's label; pages may style labels of their own the same way.
    auto *pages = m_window->findChild<QStackedWidget *>();
    // Several labels may carry this object name; the one wanted is the first that doesn't lie
    // inside the page stack.
    for (QLabel *label : m_window->findChildren<QLabel *>(QStringLiteral("status"))) {
        if (!pages->isAncestorOf(label))
            return label;
    }
    return nullptr;
}

QPushButton *TestAccountControls::play() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
}

QProgressBar *TestAccountControls::progress() const
{
    return m_window->findChild<QProgressBar *>();
}

QString TestAccountControls::accountPageUuid() const
{
    auto *pages = m_window->findChild<QStackedWidget *>();
    // findChildren() doesn't look at visibility, so the line is found even while another page is
    // in front. The returned text includes the "UUID: " prefix, and callers compare it that way.
    for (QLabel *label : pages->findChildren<QLabel *>()) {
        if (label->text().startsWith(QLatin1String("UUID: ")))
            return label->text();
    }
    return {};
}

// Checks the two exclusive sets of widgets: the form with its hint, and the account controls with
// PLAY. A failing QCOMPARE returns from this helper only; the test is marked as failed, but the
// calling function carries on.
void TestAccountControls::verifyLoggedIn(bool loggedIn) const
{
    QCOMPARE(userField()->isVisible(), !loggedIn);
    QCOMPARE(passwordField()->isVisible(), !loggedIn);
    QCOMPARE(button(QStringLiteral("Login"))->isVisible(), !loggedIn);
    QCOMPARE(button(QStringLiteral("Register"))->isVisible(), !loggedIn);
    QCOMPARE(accountLabel()->isVisible(), loggedIn);
    QCOMPARE(button(QStringLiteral("Logout"))->isVisible(), loggedIn);
    QCOMPARE(profileButton()->isVisible(), loggedIn);
    QCOMPARE(play()->isVisible(), loggedIn);
    // Signed out, the bar says what PLAY needs instead of leaving a gap.
    auto *hint = m_window->findChild<QLabel *>(QStringLiteral("signInHint"));
    QVERIFY(hint);
    // The text is compared in both states, because signing in only hides the label.
    QCOMPARE(hint->text(), QStringLiteral("Log in to play"));
    QCOMPARE(hint->isVisible(), !loggedIn);
}

void TestAccountControls::loggedOutStart()
{
    makeWindow();
    verifyLoggedIn(false);
    QVERIFY(!progress()->isVisible());
    // Waits until the start-up traffic has reached the server; before that, finding no auth
    // request would prove nothing.
    QTRY_VERIFY(!m_server->requests(QStringLiteral("/manifest.json")).isEmpty());
    barrier();
    // Nobody is signed in, so nothing is validated.
    QVERIFY(authRequests().isEmpty());
}

void TestAccountControls::blankInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("action");

    // Three ways to submit times three kinds of blank input give nine rows.
    for (const QString &action :
        { QStringLiteral("Login"), QStringLiteral("Register"), QStringLiteral("Enter") }) {
        // addRow() formats like printf, so %s needs a char pointer, and this array keeps the
        // characters alive for the three calls.
        const QByteArray a = action.toLatin1();
        QTest::addRow("%s, both empty", a.constData()) << QString() << QString() << action;
        // Blanks alone count as an empty name, even with a usable password.
        QTest::addRow("%s, name of spaces", a.constData())
            << QStringLiteral("   ") << PASSWORD << action;
        QTest::addRow("%s, no password", a.constData())
            << QStringLiteral("ana") << QString() << action;
    }
}

void TestAccountControls::blankInput()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, action);

    makeWindow();
    fill(name, password);
    if (action == QStringLiteral("Enter"))
        QTest::keyClick(passwordField(), Qt::Key_Return);
    else
        QTest::mouseClick(button(action), Qt::LeftButton);

    // Compared straight after the click, without a wait: the input is refused locally, with no
    // answer from a server involved.
    QCOMPARE(status()->text(), QStringLiteral("Enter username and password"));
    QVERIFY(!progress()->isVisible());
    barrier();
    QVERIFY(authRequests().isEmpty());
    verifyLoggedIn(false);
}

void TestAccountControls::enterInUserNameDoesNothing()
{
    // The route would accept the login, so a request sent by Enter would show up in the recorded
    // requests and could also sign the player in.
    m_server->route("POST",
        QStringLiteral("/auth/login"),
        TestServer::Response::json(session(QStringLiteral("ana"), TOKEN)));
    makeWindow();
    fill(QStringLiteral("ana"), PASSWORD);
    QTest::keyClick(userField(), Qt::Key_Return);
    barrier();
    QVERIFY(authRequests().isEmpty());
    // Still the start-up text: the manifest request gets no answer, and Enter has written nothing
    // over it.
    QCOMPARE(status()->text(), QStringLiteral("Checking for versions..."));
    verifyLoggedIn(false);
}

void TestAccountControls::login_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("busyText");
    QTest::addColumn<QString>("serverName");

    // The server answers "Ana" where the test types "ana", so the checks can tell which of the two
    // names is displayed and stored.
    QTest::newRow("Login button") << QStringLiteral("Login") << QStringLiteral("/auth/login")
                                  << QStringLiteral("Logging in...") << QStringLiteral("Ana");
    QTest::newRow("Enter in password") << QStringLiteral("Enter") << QStringLiteral("/auth/login")
                                       << QStringLiteral("Logging in...") << QStringLiteral("Ana");
    QTest::newRow("Register button")
        << QStringLiteral("Register") << QStringLiteral("/auth/register")
        << QStringLiteral("Registering...") << QStringLiteral("Ana");
}

void TestAccountControls::login()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, busyText);
    QFETCH(QString, serverName);

    m_server->route("POST", path, TestServer::Response::json(session(serverName, TOKEN)));
    makeWindow();
    // The blanks around the name are to be missing from the request but remain in the field.
    fill(QStringLiteral("  ana  "), PASSWORD);
    if (action == QStringLiteral("Enter"))
        QTest::keyClick(passwordField(), Qt::Key_Return);
    else
        QTest::mouseClick(button(action), Qt::LeftButton);

    // Read before any wait, while the request is still pending; once the answer is handled, the
    // label shows the result instead.
    QCOMPARE(status()->text(), busyText);
    QVERIFY(progress()->isVisible());
    QVERIFY(!play()->isEnabled());

    QTRY_VERIFY(accountLabel()->isVisible());
    verifyLoggedIn(true);
    // For "Ana" this is "Playing as <b>Ana</b>". The name is escaped because the label is rich
    // text, so markup in it would otherwise be interpreted.
    QCOMPARE(accountLabel()->text(),
        QStringLiteral("Playing as <b>") + serverName.toHtmlEscaped() + QStringLiteral("</b>"));
    QCOMPARE(accountLabel()->textFormat(), Qt::RichText);
    QCOMPARE(status()->text(), QStringLiteral("Logged in as ") + serverName);
    // Success clears the password but leaves the name as typed; after a failure both fields keep
    // their contents, as loginFailure() checks.
    QCOMPARE(passwordField()->text(), QString());
    QCOMPARE(userField()->text(), QStringLiteral("  ana  "));
    QVERIFY(play()->isEnabled());
    QVERIFY(!progress()->isVisible());

    // The name trimmed, the password exactly as typed.
    const QList<TestServer::Request> requests = authRequests();
    // Exactly one, so Enter in the password field must not submit the form twice.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, path);
    // A byte comparison, so key order and spacing count too. The expected body is {"password":"
    // s3cret pass  ","username":"ana"}.
    QCOMPARE(requests.first().body,
        QStringLiteral(R"({"password":"%1","username":"ana"})").arg(PASSWORD).toUtf8());

    // The store holds what the server answered, including its spelling of the name, and not what
    // was typed.
    QCOMPARE(SessionStore::get().token(), TOKEN);
    QCOMPARE(SessionStore::get().username(), serverName);
    QCOMPARE(SessionStore::get().uuid(), uuidOf(serverName));
}

void TestAccountControls::loginFailure_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("statusCode"); // 0: the server is down
    QTest::addColumn<QByteArray>("body");
    // Empty: Qt's own error text, checked for being there.
    QTest::addColumn<QString>("reason");

    QTest::newRow("login, server's text")
        << QStringLiteral("Login") << 401 << QByteArray(R"({"error":"Wrong password"})")
        << QStringLiteral("Wrong password");
    QTest::newRow("register, server's text")
        << QStringLiteral("Register") << 409 << QByteArray(R"({"error":"Name taken"})")
        << QStringLiteral("Name taken");
    QTest::newRow("login, 401 without body")
        << QStringLiteral("Login") << 401 << QByteArray() << QString();
    QTest::newRow("login, server down")
        << QStringLiteral("Login") << 0 << QByteArray() << QString();
    QTest::newRow("register, server down")
        << QStringLiteral("Register") << 0 << QByteArray() << QString();
    // Status 200 alone isn't a login: without a token in the body the answer is treated as a
    // failure.
    QTest::newRow("login, answer without token")
        << QStringLiteral("Login") << 200
        << QStringLiteral(R"({"username":"ana","uuid":"%1"})")
               .arg(uuidOf(QStringLiteral("ana")))
               .toUtf8()
        << QStringLiteral("the server sent no session");
    QTest::newRow("register, answer without token")
        << QStringLiteral("Register") << 200 << QByteArray(R"({"username":"ana"})")
        << QStringLiteral("the server sent no session");
    // Markup or an option in place of a name: it goes into a label and onto the game's
    // command line, so it is no session.
    QTest::newRow("login, name with markup")
        << QStringLiteral("Login") << 200 << session(ODD_NAME, QStringLiteral("tok-1"))
        << QStringLiteral("the server sent an invalid session");
    QTest::newRow("register, name as a JVM option")
        << QStringLiteral("Register") << 200
        << session(QStringLiteral("-XX:OnOutOfMemoryError=touch X"), QStringLiteral("tok-1"))
        << QStringLiteral("the server sent an invalid session");
}

void TestAccountControls::loginFailure()
{
    QFETCH(QString, action);
    QFETCH(int, statusCode);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    const QString path = action == QStringLiteral("Login") ? QStringLiteral("/auth/login")
                                                           : QStringLiteral("/auth/register");
    // Chosen before the window is made. For 0 no route is needed, as the request goes to an
    // address other than the test server's.
    if (statusCode == 0)
        Settings::get().setServerUrl(TestEnv::closedAddress());
    else
        m_server->route("POST", path, TestServer::Response::json(body, statusCode));

    makeWindow();
    auto *auth = m_services->auth();
    QSignalSpy failed(auth, &AuthClient::loginFailed);
    QSignalSpy succeeded(auth, &AuthClient::loginSucceeded);
    fill(QStringLiteral("ana"), PASSWORD);
    QTest::mouseClick(button(action), Qt::LeftButton);
    // Counts both signals, so an unexpected success ends the wait at once instead of running into
    // the timeout; which of the two came is settled at the end.
    QTRY_COMPARE(failed.count() + succeeded.count(), 1);

    // A failed registration must not read as a failed login.
    const QString prefix = action == QStringLiteral("Login")
        ? QStringLiteral("Login failed: ")
        : QStringLiteral("Registration failed: ");
    QVERIFY(status()->text().startsWith(prefix));
    // Qt's wording isn't fixed here, so the label is compared with the text the signal carried.
    if (reason.isEmpty())
        QCOMPARE(status()->text(), prefix + failed.first().at(0).toString());
    else
        QCOMPARE(status()->text(), prefix + reason);
    // Needed for the rows without a reason: if signal and label both had an empty text, the
    // comparison above would still pass.
    QVERIFY(status()->text().size() > prefix.size());

    verifyLoggedIn(false);
    QVERIFY(!progress()->isVisible());
    QCOMPARE(userField()->text(), QStringLiteral("ana"));
    QCOMPARE(passwordField()->text(), PASSWORD);
    QCOMPARE(SessionStore::get().token(), QString());

    // One decision for every listener: no success reaches the account page either.
    QCOMPARE(succeeded.count(), 0);
}

void TestAccountControls::overlappingRequestRefused_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("register during a login")
        << QStringLiteral("Login") << QStringLiteral("Register");
    QTest::newRow("login during a registration")
        << QStringLiteral("Register") << QStringLiteral("Login");
}

// While one request waits for its answer no second is sent, so the failure names the request.
void TestAccountControls::overlappingRequestRefused()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    TestServer::Response refused = TestServer::Response::json(R"({"error":"No"})", 401);
    // Keeps the first request unanswered while the test tries to send another.
    refused.delayMs = 500;
    // Both routes refuse with the same text, so only the prefix tells which request the label is
    // reporting.
    m_server->route("POST", QStringLiteral("/auth/login"), refused);
    m_server->route("POST", QStringLiteral("/auth/register"), refused);
    makeWindow();
    fill(QStringLiteral("ana"), PASSWORD);

    QTest::mouseClick(button(first), Qt::LeftButton);
    // The disabled button is then clicked all the same, and Return is tried as well because it
    // submits without using a button.
    QVERIFY(!button(second)->isEnabled());
    QTest::mouseClick(button(second), Qt::LeftButton);
    QTest::keyClick(passwordField(), Qt::Key_Return);
    const QString prefix = first == QLatin1String("Login")
        ? QStringLiteral("Login failed: ")
        : QStringLiteral("Registration failed: ");
    // "Login failed: No" in the first row, "Registration failed: No" in the second.
    QTRY_COMPARE(status()->text(), prefix + QStringLiteral("No"));
    barrier();
    QCOMPARE(authRequests().size(), 1);
    QCOMPARE(status()->text(), prefix + QStringLiteral("No"));
    // Answered, both can be sent again.
    QVERIFY(button(first)->isEnabled());
    QVERIFY(button(second)->isEnabled());
}

void TestAccountControls::logout_data()
{
    QTest::addColumn<int>("statusCode"); // 0: the server is down
    QTest::newRow("accepted") << 200;
    QTest::newRow("refused") << 401;
    QTest::newRow("server down") << 0;
}

void TestAccountControls::logout()
{
    QFETCH(int, statusCode);
    // Start-up checks the stored session; this answer accepts it, so that only the click on Logout
    // can end it.
    m_server->route("GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}"));
    m_server->route(
        "POST", QStringLiteral("/auth/logout"), TestServer::Response::json("", statusCode));
    SessionStore::get().save(STORED_TOKEN, QStringLiteral("ana"), uuidOf(QStringLiteral("ana")));
    makeWindow();
    verifyLoggedIn(true);
    // The address changes only after the window has opened, so it is the logout request that finds
    // no server.
    if (statusCode == 0)
        Settings::get().setServerUrl(TestEnv::closedAddress());
    // Logged out from the account page, whose button goes with the session.
    QTest::mouseClick(profileButton(), Qt::LeftButton);
    QVERIFY(profileButton()->isChecked());

    QTest::mouseClick(button(QStringLiteral("Logout")), Qt::LeftButton);
    // Nothing changes before the server has answered.
    verifyLoggedIn(true);
    // Expected in all three rows: the local session ends whether the server accepts, refuses or
    // can't be reached.
    QTRY_COMPARE(status()->text(), QStringLiteral("Logged out"));
    verifyLoggedIn(false);
    QCOMPARE(SessionStore::get().token(), QString());
    QCOMPARE(SessionStore::get().username(), QString());
    // The key itself has to be gone, since an empty string stored under it would still be a valid
    // QVariant.
    QVERIFY(!Settings::get().value(QStringLiteral("authUuid")).isValid());
    // The page in front has just lost its button, so the window has to move to one that is
    // available signed out.
    QToolButton *news = WidgetFinder::findNavButton(m_window.get(), QStringLiteral("News"));
    QVERIFY(news && news->isVisible());
    QVERIFY(news->isChecked());

    if (statusCode != 0) {
        const QList<TestServer::Request> logouts =
            m_server->requests(QStringLiteral("/auth/logout"));
        QCOMPARE(logouts.size(), 1);
        // The request carried the token although the store is empty by now; the header reads
        // "Bearer stored-token-91c2".
        QCOMPARE(logouts.first().header("Authorization"), "Bearer " + STORED_TOKEN.toUtf8());
    }
}

void TestAccountControls::logoutWithoutToken()
{
    m_server->route("GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}"));
    SessionStore::get().save(STORED_TOKEN, QStringLiteral("ana"), uuidOf(QStringLiteral("ana")));
    makeWindow();
    verifyLoggedIn(true);
    // The session went away behind the sidebar's back.
    SessionStore::get().clear();
    // Remembered because this kind of logout leaves the status line unchanged.
    const QString before = status()->text();

    QTest::mouseClick(button(QStringLiteral("Logout")), Qt::LeftButton);
    // Checked without waiting: with no token there is nothing to tell the server, so the controls
    // switch at once.
    verifyLoggedIn(false);
    QCOMPARE(status()->text(), before);
    barrier();
    QVERIFY(m_server->requests(QStringLiteral("/auth/logout")).isEmpty());
}

void TestAccountControls::startupValidation_data()
{
    QTest::addColumn<int>("statusCode"); // 0: the server is down
    // 401 and 403 are verdicts on the session and end it. A 503 or a failed connection says
    // nothing about the session, so the player stays signed in.
    QTest::addColumn<bool>("keeps");
    QTest::newRow("valid") << 200 << true;
    QTest::newRow("rejected") << 401 << false;
    QTest::newRow("forbidden") << 403 << false;
    QTest::newRow("server unavailable") << 503 << true;
    QTest::newRow("server down") << 0 << true;
}

void TestAccountControls::startupValidation()
{
    QFETCH(int, statusCode);
    QFETCH(bool, keeps);

    // A server of its own for the auth requests; the manifest still comes from m_server, whose
    // address is set separately.
    TestServer auth;
    QVERIFY(auth.listen());
    auth.route(
        "GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}", statusCode));
    Settings::get().setServerUrl(
        statusCode == 0 ? TestEnv::closedAddress() : auth.url().toString());
    SessionStore::get().save(STORED_TOKEN, QStringLiteral("ana"), uuidOf(QStringLiteral("ana")));

    makeWindow();
    // The window opens in the state of the stored session, before any answer.
    verifyLoggedIn(true);
    auto *client = m_services->auth();
    // Attaching the spies after the window is made loses nothing, since makeWindow() doesn't run
    // the event loop and no answer can have been handled.
    QSignalSpy result(client, &AuthClient::validationResult);
    QSignalSpy unavailable(client, &AuthClient::validationUnavailable);
    // Either signal ends the wait, so one line serves both the rows with a verdict and those
    // without.
    QTRY_COMPARE(result.count() + unavailable.count(), 1);

    if (statusCode != 0) {
        const QList<TestServer::Request> checks = auth.requests(QStringLiteral("/auth/validate"));
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().header("Authorization"), "Bearer " + STORED_TOKEN.toUtf8());
    }
    verifyLoggedIn(keeps);
    QCOMPARE(SessionStore::get().token(), keeps ? STORED_TOKEN : QString());
    // The stored user name has to go or stay together with the token.
    QCOMPARE(Settings::get().value(QStringLiteral("authUsername")).isValid(), keeps);
    // A kept session says nothing; a dropped one says whose it was, and the form has the name.
    if (keeps) {
        QCOMPARE(status()->text(), QStringLiteral("Checking for versions..."));
    } else {
        QCOMPARE(status()->text(),
            QStringLiteral(
                "Signed out: the server no longer knows the session of ana. Sign in again."));
        QLineEdit *name = nullptr;
        const auto edits = m_window->findChildren<QLineEdit *>();
        for (QLineEdit *edit : edits) {
            if (edit->placeholderText() == QLatin1String("Username"))
                name = edit;
        }
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("ana"));
    }
}

void TestAccountControls::lateVerdictKeepsNewerSession()
{
    // The stored session's check is refused, but only after the player has changed accounts.
    TestServer::Response refused = TestServer::Response::json("{}", 401);
    // Has to outlast the whole change of accounts below, including the logout and login answers.
    refused.delayMs = 6000;
    m_server->route("GET", QStringLiteral("/auth/validate"), refused);
    m_server->route("POST", QStringLiteral("/auth/logout"), TestServer::Response::json("{}"));
    m_server->route("POST",
        QStringLiteral("/auth/login"),
        TestServer::Response::json(session(QStringLiteral("bob"), TOKEN)));
    SessionStore::get().save(STORED_TOKEN, QStringLiteral("ana"), uuidOf(QStringLiteral("ana")));

    makeWindow();
    auto *client = m_services->auth();
    QSignalSpy result(client, &AuthClient::validationResult);
    // The check must have left with the old token before the accounts change, or there would be no
    // late verdict to test.
    QTRY_COMPARE(m_server->requests(QStringLiteral("/auth/validate")).size(), 1);
    // The account page is built when first shown; it follows the switch from then on.
    QTest::mouseClick(profileButton(), Qt::LeftButton);
    QTRY_COMPARE(accountPageUuid(), QStringLiteral("UUID: ") + uuidOf(QStringLiteral("ana")));
    QTest::mouseClick(button(QStringLiteral("Logout")), Qt::LeftButton);
    QTRY_COMPARE(status()->text(), QStringLiteral("Logged out"));
    fill(QStringLiteral("bob"), PASSWORD);
    QTest::mouseClick(button(QStringLiteral("Login")), Qt::LeftButton);
    QTRY_COMPARE(status()->text(), QStringLiteral("Logged in as bob"));
    // Compared without a retry: by the time the status line names bob, the account page must have
    // followed.
    QCOMPARE(accountPageUuid(), QStringLiteral("UUID: ") + uuidOf(QStringLiteral("bob")));
    // Otherwise the verdict came before the switch and this test shows nothing.
    QCOMPARE(result.count(), 0);

    // The verdict is due about 6 s after its request arrived. The usual 5 s could run out first if
    // the switch took less than a second, hence the 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 10000);
    QCOMPARE(result.first().at(0).toBool(), false);
    // The signal names the token it judges. That is no longer the one in the store, which is how a
    // verdict on ana's session can be told from one on bob's.
    QCOMPARE(result.first().at(1).toString(), STORED_TOKEN);
    verifyLoggedIn(true);
    QCOMPARE(SessionStore::get().token(), TOKEN);
    QCOMPARE(SessionStore::get().username(), QStringLiteral("bob"));
    QCOMPARE(accountPageUuid(), QStringLiteral("UUID: ") + uuidOf(QStringLiteral("bob")));
    QCOMPARE(status()->text(), QStringLiteral("Logged in as bob"));
}

void TestAccountControls::validationBeforeManifest()
{
    m_server->route("GET", QStringLiteral("/auth/validate"), TestServer::Response::json("{}"));
    SessionStore::get().save(STORED_TOKEN, QStringLiteral("ana"), uuidOf(QStringLiteral("ana")));
    ChildRecorder recorder;
    // Installed on the application object, the filter sees the events of all objects in the main
    // thread, so the network managers needn't be known beforehand.
    qApp->installEventFilter(&recorder);
    makeWindow();
    // Removed right after the window is made, so only children added during start-up are listed.
    qApp->removeEventFilter(&recorder);

    // The services' replies are alive until the event loop runs; list their paths
    // in the order the window created them.
    QHash<QObject *, QString> replies;
    for (QNetworkReply *reply : m_services->findChildren<QNetworkReply *>())
        replies.insert(reply, reply->url().path());
    QStringList started;
    for (QObject *child : std::as_const(recorder.children)) {
        // The recorder also noted widgets, layouts and other children; only addresses that belong
        // to a reply are kept, in the order they were noted.
        if (replies.contains(child))
            started << replies.value(child);
    }
    const qsizetype validate = started.indexOf(QStringLiteral("/auth/validate"));
    const qsizetype manifest = started.indexOf(QStringLiteral("/manifest.json"));
    // indexOf() gives -1 for a path that wasn't requested. Without this check a missing validation
    // would pass as the earlier one, since -1 < 0.
    QVERIFY(validate >= 0);
    QVERIFY(manifest >= 0);
    QVERIFY(validate < manifest);

    // Both really go out.
    QTRY_VERIFY(!m_server->requests(QStringLiteral("/auth/validate")).isEmpty()
        && !m_server->requests(QStringLiteral("/manifest.json")).isEmpty());
}

TARNWICK_TEST_MAIN(TestAccountControls)
#include "tst_accountcontrols.moc"
