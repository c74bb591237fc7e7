#include "gui/account/profilepage.h"

#include "base/account/authclient.h"
#include "base/net/boundedreply.h"
#include "base/model/modelreader.h"
#include "base/account/sessionstore.h"
#include "base/settings/settings.h"
#include "gui/preview/skinpreview3d.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The largest files the server keeps.
constexpr qint64 MAX_SKIN_UPLOAD = 256 * 1024;
constexpr qint64 MAX_MODEL_UPLOAD = 512 * 1024;

const char *const HINT_STYLE =
    "color:#8b96ad; font-size:12px; border:none; background:transparent;";

QFrame *makeCard(const QString &title, QVBoxLayout **body, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#card { background:#111624; border:1px solid #2c3a5e; border-radius:10px; }"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(10);
    auto *heading = new QLabel(title, card);
    heading->setStyleSheet(QStringLiteral(
        "font-size:15px; font-weight:600; color:#e8ecf4; border:none; background:transparent;"));
    layout->addWidget(heading);
    auto *inner = new QVBoxLayout;
    inner->setSpacing(8);
    layout->addLayout(inner);
    *body = inner;
    return card;
}

QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    label->setWordWrap(true);
    return label;
}

QUrl endpointUrl(const QString &path)
{
    return QUrl(Settings::get().serverUrl() + path, QUrl::TolerantMode);
}

// The server's "error" text of a failure answer, or Qt's text for the reply.
QString errorText(QNetworkReply *reply, const QByteArray &body, bool withReasons)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QString text = object.value(QLatin1String("error")).toString();
    const QJsonArray reasons = object.value(QLatin1String("reasons")).toArray();
    if (withReasons && !reasons.isEmpty()) {
        QStringList parts;
        for (const QJsonValue &reason : reasons)
            parts.append(reason.toString());
        text += QStringLiteral(": ") + parts.join(QStringLiteral("; "));
    }
    return text.isEmpty() ? reply->errorString() : text;
}

}

ProfilePage::ProfilePage(AuthClient *auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
{
    m_network = new QNetworkAccessManager(this);

    // The cards and the preview are taller than the window's 600 pixels leave for a page;
    // they scroll instead of stretching the whole window.
    auto *content = new QWidget(this);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(24, 20, 24, 20);
    page->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("Profile"), this);
    title->setStyleSheet(QStringLiteral("font-size:20px; font-weight:700;"));
    header->addWidget(title);
    header->addStretch();
    auto *refresh = new QPushButton(tr("Refresh"), this);
    refresh->setToolTip(tr("Re-check what the auth server has for this account"));
    connect(refresh, &QPushButton::clicked, this, &ProfilePage::refreshAppearance);
    header->addWidget(refresh);
    page->addLayout(header);

    page->addWidget(buildAccountCard());
    page->addWidget(buildAppearanceCard());
    page->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The cards follow the width and wrap their texts (the window's minimum leaves them room);
    // only the height scrolls. Qt would otherwise show an empty horizontal bar beside the
    // vertical one.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // Tab stops at the page's controls, and the area scrolls to each; a stop on the area
    // itself would be an unnamed one.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connectSession();
}

QFrame *ProfilePage::buildAccountCard()
{
    QVBoxLayout *account = nullptr;
    QFrame *card = makeCard(tr("Account"), &account, this);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    QLabel *nameLabel = hintLabel(tr("Username"), this);
    nameRow->addWidget(nameLabel);
    m_username = new QLineEdit(this);
    nameLabel->setBuddy(m_username);
    m_username->setObjectName(QStringLiteral("accountName"));
    m_username->setFixedWidth(180);
    nameRow->addWidget(m_username);
    m_renameButton = new QPushButton(tr("Change"), this);
    m_renameButton->setFixedWidth(90);
    connect(m_renameButton, &QPushButton::clicked, this, &ProfilePage::onRenameClicked);
    nameRow->addWidget(m_renameButton);
    nameRow->addStretch();
    account->addLayout(nameRow);
    m_renameStatus = new QLabel(this);
    m_renameStatus->setObjectName(QStringLiteral("renameStatus"));
    // These labels show the server's texts, which are never to be read as markup.
    m_renameStatus->setTextFormat(Qt::PlainText);
    m_renameStatus->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    account->addWidget(m_renameStatus);
    m_uuidLabel = new QLabel(this);
    m_uuidLabel->setObjectName(QStringLiteral("uuidLabel"));
    m_uuidLabel->setTextFormat(Qt::PlainText);
    m_uuidLabel->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    m_uuidLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    account->addWidget(m_uuidLabel);
    account->addWidget(hintLabel(
        tr("Your uuid is permanent - skins and models stay with it across renames."), this));

    return card;
}

QFrame *ProfilePage::buildAppearanceCard()
{
    QVBoxLayout *appearance = nullptr;
    QFrame *card = makeCard(tr("Appearance"), &appearance, this);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // A window holding an OpenGL widget cannot be composed without a context, so on such a
    // display the preview gives way to a note and the rest of the page keeps working.
    if (SkinPreview3D::isAvailable()) {
        m_preview = new SkinPreview3D(this);
        m_preview->setAccessibleName(tr("3D preview"));
        row->addWidget(m_preview);
    } else {
        auto *note = hintLabel(SkinPreview3D::unavailableText(), this);
        note->setAlignment(Qt::AlignCenter);
        note->setMinimumSize(280, 320);
        row->addWidget(note);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(hintLabel(tr("Drag to rotate, scroll to zoom."), this));
    m_skinButton = new QPushButton(tr("Change skin..."), this);
    m_skinButton->setMinimumWidth(140);
    connect(m_skinButton, &QPushButton::clicked, this, &ProfilePage::onUploadSkin);
    column->addWidget(m_skinButton);
    m_skinStatus = hintLabel(QString(), this);
    m_skinStatus->setObjectName(QStringLiteral("skinStatus"));
    m_skinStatus->setTextFormat(Qt::PlainText);
    column->addWidget(m_skinStatus);
    m_modelButton = new QPushButton(tr("Change model..."), this);
    m_modelButton->setMinimumWidth(140);
    connect(m_modelButton, &QPushButton::clicked, this, &ProfilePage::onUploadModel);
    column->addWidget(m_modelButton);
    m_modelStatus = hintLabel(QString(), this);
    m_modelStatus->setObjectName(QStringLiteral("modelStatus"));
    m_modelStatus->setTextFormat(Qt::PlainText);
    column->addWidget(m_modelStatus);
    m_fetchError = hintLabel(tr("Can't reach the server - appearance not loaded"), this);
    m_fetchError->setObjectName(QStringLiteral("appearanceError"));
    m_fetchError->hide();
    column->addWidget(m_fetchError);
    column->addWidget(hintLabel(tr("Skin: 64x64 or 128x128 PNG (standard MC skins work). Model: "
                                   "BlockBench .bbmodel with box UV; groups named head, arm_l, "
                                   "arm_r, leg_l, leg_r animate."),
        this));
    column->addStretch();
    row->addLayout(column, 1);
    appearance->addLayout(row);

    return card;
}

void ProfilePage::connectSession()
{
    takeStoredSession();
    // A token kept in the keyring is read asynchronously; take the session up once it is known,
    // unless a login got there first.
    if (!SessionStore::get().isLoaded()) {
        connect(&SessionStore::get(), &SessionStore::loaded, this, [this] {
            if (m_token.isEmpty())
                takeStoredSession();
        });
    }

    if (m_auth) {
        connect(m_auth,
            &AuthClient::loginSucceeded,
            this,
            [this](const QString &username, const QString &uuid, const QString &token) {
                onLoginSucceeded(username, uuid, token);
            });
        connect(m_auth, &AuthClient::loggedOut, this, [this] {
            onLoggedOut();
        });
        connect(
            m_auth, &AuthClient::validationResult, this, [this](bool valid, const QString &token) {
                // A late answer for an earlier session must not end the one shown now.
                if (token == m_token)
                    onValidationResult(valid);
            });
    }
}

void ProfilePage::takeStoredSession()
{
    Settings &settings = Settings::get();
    if (settings.authToken().isEmpty())
        return;
    m_uuid = settings.authUuid();
    m_token = settings.authToken();
    m_username->setText(settings.authUsername());
    m_uuidLabel->setText(tr("UUID: %1").arg(m_uuid));
    refreshAppearance();
}

QString ProfilePage::chooseFile(const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

void ProfilePage::refreshAppearance()
{
    if (m_uuid.isEmpty())
        return;
    const quint64 round = ++m_fetchRound;
    const QString uuid = m_uuid;
    // Nothing shown for this account and its look can't be had: say so instead of blank lines.
    auto failed = [this](const QString &uuid) {
        if (m_previewUuid != uuid)
            m_fetchError->show();
    };
    auto loaded = [this] {
        m_fetchError->hide();
    };
    // The id comes from the server; encoded, it can only ever name one path segment.
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(uuid));

    const QUrl skinUrl = endpointUrl(QStringLiteral("/skins/") + id + QStringLiteral(".png"));
    const QUrl modelUrl = endpointUrl(QStringLiteral("/models/") + id + QStringLiteral(".json"));
    if (!BoundedReply::isAllowedUrl(skinUrl)) {
        m_skinStatus->setText(BoundedReply::refusedUrlText(BoundedReply::Kind::Skin));
        m_modelStatus->setText(BoundedReply::refusedUrlText(BoundedReply::Kind::Model));
        return;
    }

    QNetworkReply *skinReply = m_network->get(AuthClient::accountRequest(skinUrl));
    BoundedReply *skinBounded = BoundedReply::watch(skinReply, BoundedReply::Kind::Skin);
    connect(skinReply,
        &QNetworkReply::finished,
        this,
        [this, skinReply, skinBounded, round, uuid, failed, loaded] {
            skinReply->deleteLater();
            if (round != m_fetchRound)
                return;
            const QByteArray body = skinBounded->body();
            const bool redirect = !skinBounded->refused() && AuthClient::isRedirect(skinReply);
            if (skinBounded->refused()) {
                m_skinStatus->setText(skinBounded->errorString());
            } else if (redirect) {
                m_skinStatus->setText(AuthClient::redirectText());
            } else if (skinReply->error() == QNetworkReply::ContentNotFoundError) {
                if (m_preview)
                    m_preview->setSkin(QByteArray());
                m_previewUuid = uuid;
                m_skinStatus->setText(tr("No skin uploaded (default look)."));
            } else if (skinReply->error() == QNetworkReply::NoError) {
                const bool tooLarge = SkinPreview3D::isSkinTooLarge(body);
                if (m_preview)
                    m_preview->setSkin(tooLarge ? QByteArray() : body);
                m_previewUuid = uuid;
                m_skinStatus->setText(tooLarge
                        ? tr("The skin is larger than %1x%1 pixels; showing the default look.")
                              .arg(SkinPreview3D::MAX_SKIN_SIDE)
                        : tr("Skin active."));
            }
            if (skinBounded->refused() || redirect)
                failed(uuid);
            else if (skinReply->error() == QNetworkReply::NoError
                || skinReply->error() == QNetworkReply::ContentNotFoundError)
                loaded();
            else
                failed(uuid);
        });

    QNetworkReply *modelReply = m_network->get(AuthClient::accountRequest(modelUrl));
    BoundedReply *modelBounded = BoundedReply::watch(modelReply, BoundedReply::Kind::Model);
    connect(modelReply,
        &QNetworkReply::finished,
        this,
        [this, modelReply, modelBounded, round, uuid, failed, loaded] {
            modelReply->deleteLater();
            if (round != m_fetchRound)
                return;
            const QByteArray body = modelBounded->body();
            const bool redirect = !modelBounded->refused() && AuthClient::isRedirect(modelReply);
            if (modelBounded->refused()) {
                m_modelStatus->setText(modelBounded->errorString());
            } else if (redirect) {
                m_modelStatus->setText(AuthClient::redirectText());
            } else if (modelReply->error() == QNetworkReply::ContentNotFoundError) {
                if (m_preview)
                    m_preview->setModel(QByteArray());
                m_previewUuid = uuid;
                m_modelStatus->setText(tr("No custom model (default character)."));
            } else if (modelReply->error() == QNetworkReply::NoError) {
                const bool tooLarge = ModelReader::read(body).tooManyCubes;
                if (m_preview)
                    m_preview->setModel(tooLarge ? QByteArray() : body);
                m_previewUuid = uuid;
                const QJsonArray elements = QJsonDocument::fromJson(body)
                                                .object()
                                                .value(QLatin1String("elements"))
                                                .toArray();
                m_modelStatus->setText(tooLarge
                        ? tr("The model draws more than %1 cubes; showing the default character.")
                              .arg(ModelReader::MAX_CUBE_REFERENCES)
                        : tr("Custom model active (%n cubes).", nullptr, int(elements.size())));
            }
            if (modelBounded->refused() || redirect)
                failed(uuid);
            else if (modelReply->error() == QNetworkReply::NoError
                || modelReply->error() == QNetworkReply::ContentNotFoundError)
                loaded();
            else
                failed(uuid);
        });
}

void ProfilePage::onRenameClicked()
{
    if (m_token.isEmpty()) {
        m_renameStatus->setText(tr("Log in first."));
        return;
    }
    const QString name = m_username->text().trimmed();
    if (name.isEmpty()) {
        m_renameStatus->setText(tr("Enter a username."));
        return;
    }

    QNetworkRequest request =
        AuthClient::accountRequest(endpointUrl(QStringLiteral("/auth/rename")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), AuthClient::bearer(m_token));
    const QJsonObject body { { QStringLiteral("username"), name } };
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson());
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Account);

    const QString token = m_token;
    const QString uuid = m_uuid;
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, name, token, uuid] {
        reply->deleteLater();
        const QByteArray answer = bounded->body();
        if (bounded->refused()) {
            m_renameStatus->setText(bounded->errorString());
            return;
        }
        if (AuthClient::isRedirect(reply)) {
            m_renameStatus->setText(AuthClient::redirectText());
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            m_renameStatus->setText(errorText(reply, answer, false));
            return;
        }
        // The name is stored with the session and goes onto the game's command line: only one
        // the server could have accepted.
        if (!SessionFields::isUsername(name)) {
            m_renameStatus->setText(AuthClient::invalidSessionText());
            return;
        }
        m_renameStatus->setText(tr("Username updated."));
        // Signed out or switched accounts meanwhile: the answer must not bring back the
        // session it was sent with.
        if (m_token != token)
            return;
        Settings::get().setAuth(token, name, uuid);
        if (m_auth)
            emit m_auth->loginSucceeded(name, uuid, token);
    });
}

void ProfilePage::onUploadSkin()
{
    if (m_token.isEmpty()) {
        m_skinStatus->setText(tr("Log in first."));
        return;
    }
    const QString path = chooseFile(tr("Select skin"), tr("PNG images (*.png)"));
    if (path.isEmpty())
        return;
    uploadFile(path, "/skins/upload", "image/png", true);
}

void ProfilePage::onUploadModel()
{
    if (m_token.isEmpty()) {
        m_modelStatus->setText(tr("Log in first."));
        return;
    }
    const QString path = chooseFile(tr("Select model"), tr("BlockBench model (*.bbmodel *.json)"));
    if (path.isEmpty())
        return;
    uploadFile(path, "/models/upload", "application/json", false);
}

void ProfilePage::uploadFile(
    const QString &path, const char *endpoint, const char *contentType, bool skin)
{
    QLabel *label = skin ? m_skinStatus : m_modelStatus;
    label->setText(tr("Uploading..."));

    // The server keeps no larger file; the size is asked first, and the read is bounded too,
    // for a file that grows meanwhile or a device that never ends.
    const qint64 bound = skin ? MAX_SKIN_UPLOAD : MAX_MODEL_UPLOAD;
    const QString tooLarge = skin
        ? tr("The skin file is larger than %1 KiB, the most the server accepts.").arg(bound / 1024)
        : tr("The model file is larger than %1 KiB, the most the server accepts.")
              .arg(bound / 1024);
    if (QFileInfo(path).size() > bound) {
        label->setText(tooLarge);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        label->setText(tr("Cannot read file."));
        return;
    }
    QByteArray data;
    while (data.size() <= bound) {
        const QByteArray block = file.read(bound + 1 - data.size());
        if (block.isEmpty())
            break;
        data += block;
    }
    // A read that breaks off midway would otherwise upload a truncated file.
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed) {
        label->setText(tr("Cannot read file."));
        return;
    }
    if (data.size() > bound) {
        label->setText(tooLarge);
        return;
    }

    QNetworkRequest request =
        AuthClient::accountRequest(endpointUrl(QString::fromLatin1(endpoint)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(contentType));
    request.setRawHeader(QByteArrayLiteral("Authorization"), AuthClient::bearer(m_token));
    QNetworkReply *reply = m_network->post(request, data);
    BoundedReply *bounded = BoundedReply::watch(reply, BoundedReply::Kind::Account);
    connect(reply, &QNetworkReply::finished, this, [this, reply, bounded, label, skin] {
        reply->deleteLater();
        const QByteArray answer = bounded->body();
        if (bounded->refused()) {
            label->setText(bounded->errorString());
            return;
        }
        if (AuthClient::isRedirect(reply)) {
            label->setText(AuthClient::redirectText());
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            label->setText(errorText(reply, answer, true));
            return;
        }
        label->setText(skin ? tr("Skin uploaded.") : tr("Model uploaded."));
        refreshAppearance();
    });
}

void ProfilePage::onLoginSucceeded(
    const QString &username, const QString &uuid, const QString &token)
{
    // Another account: its appearance is unknown until the fetch answers, and a failed fetch
    // must not leave the previous account's look in place.
    if (!m_previewUuid.isEmpty() && m_previewUuid != uuid) {
        if (m_preview) {
            m_preview->setSkin(QByteArray());
            m_preview->setModel(QByteArray());
        }
        m_previewUuid.clear();
    }
    m_uuid = uuid;
    m_token = token;
    m_username->setText(username);
    m_uuidLabel->setText(tr("UUID: %1").arg(uuid));
    refreshAppearance();
}

void ProfilePage::onLoggedOut()
{
    ++m_fetchRound;
    m_fetchError->hide();
    m_uuid.clear();
    m_token.clear();
    m_username->clear();
    m_uuidLabel->clear();
    m_skinStatus->clear();
    m_modelStatus->clear();
}

void ProfilePage::onValidationResult(bool valid)
{
    if (valid)
        return;
    ++m_fetchRound;
    m_uuid.clear();
    m_token.clear();
    m_uuidLabel->clear();
}
