/*
 * Sends image and font tags through the places where a server or the game can put text into the
 * launcher's window, and checks that a reader sees the tags as typed. Each data row pairs a Place
 * with a piece of markup; shownAsTyped serves that markup from a local TestServer, builds a hidden
 * MainWindow and drives the signal or click that brings the text to its label. shownText works out
 * what the label would display, so a label that interprets markup loses the tags and fails the
 * closing check. init and cleanup keep game directory and session apart between rows.
 */
#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/account/sessionstore.h"
#include "base/game/gamelauncher.h"
#include "base/launcherservices.h"
#include "base/settings/settings.h"
#include "base/versions/installverifier.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/account/accountcontrols.h"
#include "gui/account/profilepage.h"
#include "gui/console/crashpanel.h"
#include "gui/pages/newsarticlepage.h"
#include "gui/pages/newslistpage.h"
#include "gui/window/mainwindow.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocumentFragment>

#include <memory>

namespace {

enum class Place {
    VerifyResult,
    StatusLine,
    AccountName,
    AccountUuid,
    NewsTitle,
    NewsDate,
    NewsBody,
    CrashLine,
    CrashLastLines,
};

// What a label shows a reader: its text, or what its markup stands for.
QString shownText(const QLabel *label)
{
    // With AutoText a QLabel decides by Qt::mightBeRichText, so the same test is made here. A
    // label set to PlainText comes back unchanged, whatever its text looks like.
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

QLabel *statusLabel(QWidget *window)
{
    // The label is looked up beside the play button, in the same parent widget, so that a label of
    // the same name elsewhere in the window is not taken for it.
    auto *play = window->findChild<QPushButton *>(QStringLiteral("playButton"));
    return play ? play->parentWidget()->findChild<QLabel *>(QStringLiteral("status")) : nullptr;
}

}

// QTest::addColumn and QFETCH carry Place through QVariant, which needs the type declared. The
// macro specialises a template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Place)

// What servers and the game send reaches the window's labels as text, never as markup: an image
// in it would be read from disk (a device without end brings the launcher down), a font drawn.
// The window stays hidden, so that a label that does take markup fails the test rather than
// read the image.
class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shownAsTyped_data();
    void shownAsTyped();

private:
    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_game;
};

void TestOutsideText::initTestCase()
{
    QVERIFY(m_server.listen());
}

void TestOutsideText::init()
{
    // A new directory for each row, so a jar written for one version id cannot be found by the
    // next row.
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    Settings &settings = Settings::get();
    settings.setGameDir(m_game->path());
    settings.setManifestUrl(m_server.url(QStringLiteral("/manifest.json")).toString());
    settings.setServerUrl(m_server.url().toString());
    // A session left in the store would start the window signed in, and the status line row needs
    // the login form.
    SessionStore::get().clear();
    m_server.clearRoutes();
    m_server.clearRequests();
}

void TestOutsideText::cleanup()
{
    SessionStore::get().clear();
    m_game.reset();
}

void TestOutsideText::shownAsTyped_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("markup");

    // A version id holds no "/": the image's path written with entities instead.
    const QString image = QStringLiteral("<img src=\"/dev/zero\">");
    const QString imageWithoutSlash = QStringLiteral("<img src=\"&#47;dev&#47;zero\">");
    const QString font = QStringLiteral("<font color=red>x</font>");
    // The closing tag is left out because it holds a slash, and a markup with a slash is not used
    // as the version id.
    const QString openFont = QStringLiteral("<font color=red>x");
    QTest::newRow("verify result, image") << Place::VerifyResult << imageWithoutSlash;
    QTest::newRow("verify result, font") << Place::VerifyResult << openFont;
    const struct
    {
        const char *name;
        Place place;
    } places[] = { { "status line", Place::StatusLine },
        { "account name", Place::AccountName },
        { "account uuid", Place::AccountUuid },
        { "news title", Place::NewsTitle },
        { "news date", Place::NewsDate },
        { "news body", Place::NewsBody },
        { "crash panel line", Place::CrashLine },
        { "crash panel last lines", Place::CrashLastLines } };
    // Eight places with three kinds of markup give 24 rows, to which the two verify rows above are
    // added.
    for (const auto &at : places) {
        QTest::addRow("%s, image", at.name) << at.place << image;
        QTest::addRow("%s, image without slash", at.name) << at.place << imageWithoutSlash;
        QTest::addRow("%s, font", at.name) << at.place << font;
    }
}

void TestOutsideText::shownAsTyped()
{
    QFETCH(Place, place);
    QFETCH(QString, markup);

    // The verify rows have no slash in their markup, so the markup itself becomes the id, as with
    // "<font color=red>x". The closed font tag has one, so that row runs with the id "1.0" and
    // carries its markup elsewhere.
    const QString id = markup.contains(QLatin1Char('/')) ? QStringLiteral("1.0") : markup;
    const QJsonObject version { { QStringLiteral("id"), id },
        { QStringLiteral("url"), m_server.url(QStringLiteral("/game.jar")).toString() },
        { QStringLiteral("sha256"), QString(64, QLatin1Char('0')) } };
    const QJsonObject news { { QStringLiteral("title"), markup },
        { QStringLiteral("date"), markup },
        { QStringLiteral("body"), markup } };
    const QJsonObject manifest { { QStringLiteral("versions"), QJsonArray { version } },
        { QStringLiteral("news"), QJsonArray { news } } };
    m_server.route("GET",
        QStringLiteral("/manifest.json"),
        TestServer::Response::json(QJsonDocument(manifest).toJson()));
    // The 401 makes the login fail with the markup as its error text, which is what the status
    // line row waits for.
    m_server.route("POST",
        QStringLiteral("/auth/login"),
        TestServer::Response::json(
            QJsonDocument(QJsonObject { { QStringLiteral("error"), markup } }).toJson(), 401));

    // Declared before the window, so it is destroyed after it: the window keeps using the services
    // until its own end.
    LauncherServices windowServices;
    MainWindow window(&windowServices);
    auto *store = windowServices.manifest();
    auto *installer = windowServices.installer();
    auto *games = windowServices.games();
    auto *auth = windowServices.auth();
    QVERIFY(store && installer && auth);
    QSignalSpy ready(store, &ManifestStore::manifestReady);
    QVERIFY(ready.wait(10000));

    QString shown;
    switch (place) {
    case Place::VerifyResult: {
        // An installed jar the manifest's digest does not match.
        const QString jar = installer->jarPath(id);
        QVERIFY(QDir().mkpath(QFileInfo(jar).path()));
        QVERIFY(TestFiles::writeFile(jar, "not the published jar"));
        auto *verifier = windowServices.verifier();
        auto *button = window.findChild<QPushButton *>(QStringLiteral("verifyFiles"));
        QVERIFY(verifier && button);
        QSignalSpy finished(verifier, &InstallVerifier::finished);
        button->click();
        QVERIFY(finished.wait(10000));
        // The signal's first argument lists the ids whose jar did not match. Checking it first
        // shows that the markup came through the verifier whole, before the label is looked at.
        QCOMPARE(finished.at(0).at(0).toStringList(), QStringList { id });
        shown = shownText(window.findChild<QLabel *>(QStringLiteral("verifyResult")));
        break;
    }
    case Place::StatusLine: {
        auto *controls = window.findChild<AccountControls *>();
        const QList<QLineEdit *> fields = controls->findChildren<QLineEdit *>();
        // The fields are addressed by position below, name first and password second, so a third
        // field has to fail here and not fill the wrong one.
        QCOMPARE(fields.size(), 2);
        fields.at(0)->setText(QStringLiteral("ann"));
        fields.at(1)->setText(QStringLiteral("secret"));
        QSignalSpy failed(auth, &AuthClient::loginFailed);
        controls->findChild<QPushButton *>()->click();
        QVERIFY(failed.wait(10000));
        // The client hands the server's text on unchanged, so a difference in what is shown can
        // come only from the way to the label.
        QCOMPARE(failed.at(0).at(0).toString(), markup);
        shown = shownText(statusLabel(&window));
        break;
    }
    case Place::AccountName: {
        // Handed on as the client reports a login, whatever it checked of it.
        emit auth->loginSucceeded(markup, QStringLiteral("uuid-1"), QStringLiteral("token-1"));
        shown = shownText(window.findChild<AccountControls *>()->findChild<QLabel *>());
        break;
    }
    case Place::AccountUuid: {
        // The window builds its account page when first shown; this one is built hidden.
        ProfilePage page(windowServices.session());
        emit auth->loginSucceeded(QStringLiteral("ann"), markup, QStringLiteral("token-1"));
        shown = shownText(page.findChild<QLabel *>(QStringLiteral("uuidLabel")));
        break;
    }
    case Place::NewsTitle:
    case Place::NewsDate:
    case Place::NewsBody: {
        // Emitting the list's own signal opens the first news item without a click, which a hidden
        // window makes awkward.
        emit window.findChild<NewsListPage *>()->itemOpened(0);
        auto *article = window.findChild<NewsArticlePage *>();
        QVERIFY(article);
        // The body is shown by a QTextBrowser and not a label; toPlainText gives what is left
        // after any markup was interpreted.
        if (place == Place::NewsBody) {
            shown = article->findChild<QTextBrowser *>()->toPlainText();
            break;
        }
        const QList<QLabel *> labels = article->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        // The title, then the date.
        shown = shownText(labels.at(place == Place::NewsTitle ? 0 : 1));
        break;
    }
    case Place::CrashLine:
    case Place::CrashLastLines: {
        // A line with a known Java error is diagnosed as OutOfMemory and kept as the one telling
        // line. The bare markup is not recognised, so the panel falls back on the last lines of
        // output.
        const bool known = place == Place::CrashLine;
        emit games->gameLog(QStringLiteral("> java -jar game.jar"), GameProcess::Stream::Launcher);
        emit games->gameLog(
            known ? QStringLiteral("java.lang.OutOfMemoryError: ") + markup : markup,
            GameProcess::Stream::Error);
        emit games->gameExited(1);
        auto *panel = window.findChild<CrashPanel *>();
        QVERIFY(panel);
        QCOMPARE(panel->diagnosis().cause,
            known ? CrashDiagnosis::Cause::OutOfMemory : CrashDiagnosis::Cause::Unknown);
        const QString line =
            known ? panel->diagnosis().line : panel->diagnosis().lastLines.join(QLatin1Char('\n'));
        QVERIFY(line.contains(markup));
        // Several labels may bear this name, so the one holding the diagnosed text is picked by
        // its raw text. If none does, shown stays empty and the last check fails.
        for (QLabel *label : panel->findChildren<QLabel *>(QStringLiteral("crashOutput"))) {
            if (label->text() == line)
                shown = shownText(label);
        }
        break;
    }
    }
    // Interpreted as markup, "<font color=red>x</font>" would leave just "x" and an image no tag
    // at all, so the typed text would be missing from shown. The shown text is printed on failure.
    QVERIFY2(shown.contains(markup), qPrintable(shown));
}

TARNWICK_TEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
