/*
 * Builds a scrolling page of three cards (account, appearance, security) and keeps them in step
 * with the session. Requests leave through two clients: AppearanceClient for renames, uploads and
 * fetches, the session's AuthClient for password changes and deletion; the answers end in a status
 * label beside the control that asked. m_uuid names the account shown and gates fetching, while
 * m_previewUuid names the account whose look was last loaded. The two differ between a login and
 * its first successful fetch, and onFetched and onLoggedIn use that to decide when an old look
 * must go.
 */
#include "gui/account/profilepage.h"

#include "base/account/accountsession.h"
#include "base/account/authclient.h"
#include "base/model/modelreader.h"
#include "gui/preview/skinpreview3d.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const char *const HINT_STYLE =
    "color:#8b96ad; font-size:12px; border:none; background:transparent;";

// Returns the framed card and hands back, through body, the inner layout below the heading that
// the caller fills. That layout belongs to the card's own layout, so the caller must not delete
// it.
QFrame *makeCard(const QString &title, QVBoxLayout **body, QWidget *parent)
{
    auto *card = new QFrame(parent);
    // The style rule selects by this object name. QLabel is itself a QFrame, so a rule for plain
    // QFrame would draw the border and background around each label in the card too.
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

}

ProfilePage::ProfilePage(AccountSession *session, QWidget *parent)
    : ProfilePage(session, nullptr, parent)
{
}

ProfilePage::ProfilePage(AccountSession *session, QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_appearance(new AppearanceClient(session, network, this))
{
    connect(m_appearance, &AppearanceClient::fetched, this, &ProfilePage::onFetched);
    connect(m_appearance, &AppearanceClient::uploaded, this, &ProfilePage::onUploaded);
    // An empty error means the rename succeeded; otherwise the text is shown as it came.
    connect(m_appearance, &AppearanceClient::renamed, this, [this](const QString &error) {
        m_renameStatus->setText(error.isEmpty() ? tr("Username updated.") : error);
    });

    // The cards and the preview are taller than the window's 600 pixels leave for a page;
    // they scroll instead of stretching the whole window.
    auto *content = new QWidget(this);
    // The widgets below are created with the page as parent, but adding them to this layout moves
    // them under content, so they scroll with it.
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
    page->addWidget(buildSecurityCard());
    page->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without this the content would keep its own size instead of taking the width of the area,
    // and the wrapped texts would not follow the window.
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

    // This comes last because takeSession may fill the labels and start fetching at once: the
    // cards must exist and the client's signals must be connected by then.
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
    // Ties the label to the field, which has no accessible name of its own.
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
    // Lets the player mark the uuid with the mouse and copy it.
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
        // Only as tall as its text, at the top of the card: the preview's full height would
        // push it out of sight at the window's first size.
        auto *note = hintLabel(SkinPreview3D::unavailableText(), this);
        note->setAlignment(Qt::AlignCenter);
        note->setMinimumWidth(280);
        row->addWidget(note, 0, Qt::AlignTop);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(hintLabel(tr("Drag to rotate, scroll to zoom."), this));
    m_skinButton = new QPushButton(tr("Change skin..."), this);
    m_skinButton->setMinimumWidth(140);
    connect(m_skinButton, &QPushButton::clicked, this, &ProfilePage::onUploadSkin);
    column->addWidget(m_skinButton);
    // Empty until a fetch or an upload reports something; onFetched and onUploaded write to it.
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
    // Made with its final text and hidden. onFetched shows it when a fetch fails and no look of
    // that account has been loaded yet.
    m_fetchError = hintLabel(tr("Can't reach the server - appearance not loaded"), this);
    m_fetchError->setObjectName(QStringLiteral("appearanceError"));
    m_fetchError->hide();
    column->addWidget(m_fetchError);
    column->addWidget(hintLabel(tr("Skin: 64x64 or 128x128 PNG (standard MC skins work). Model: "
                                   "BlockBench .bbmodel with box UV; groups named head, arm_l, "
                                   "arm_r, leg_l, leg_r animate."),
        this));
    column->addStretch();
    // The stretch gives this column the width the preview leaves over, so its hints wrap there.
    row->addLayout(column, 1);
    appearance->addLayout(row);

    return card;
}

QFrame *ProfilePage::buildSecurityCard()
{
    QVBoxLayout *body = nullptr;
    QFrame *card = makeCard(tr("Password and account"), &body, this);
    auto *form = new QFormLayout;
    // The three fields differ only in their object name; the echo mode hides what is typed in each
    // of them.
    const auto passwordField = [this](const char *name) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QLatin1String(name));
        field->setEchoMode(QLineEdit::Password);
        field->setFixedWidth(220);
        return field;
    };
    m_currentPassword = passwordField("currentPassword");
    m_newPassword = passwordField("newPassword");
    m_repeatPassword = passwordField("repeatPassword");
    // addRow with a text makes the label and sets the field as its buddy, so no setBuddy call is
    // needed here.
    form->addRow(tr("Current password"), m_currentPassword);
    form->addRow(tr("New password"), m_newPassword);
    form->addRow(tr("Repeat new password"), m_repeatPassword);
    body->addLayout(form);
    m_passwordButton = new QPushButton(tr("Change password"), this);
    m_passwordButton->setObjectName(QStringLiteral("changePassword"));
    connect(m_passwordButton, &QPushButton::clicked, this, &ProfilePage::onChangePasswordClicked);
    body->addWidget(m_passwordButton, 0, Qt::AlignLeft);
    m_passwordStatus = new QLabel(this);
    m_passwordStatus->setObjectName(QStringLiteral("passwordStatus"));
    m_passwordStatus->setTextFormat(Qt::PlainText);
    m_passwordStatus->setWordWrap(true);
    m_passwordStatus->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    body->addWidget(m_passwordStatus);
    body->addWidget(hintLabel(
        tr("Deleting the account removes it from the server with its skin and model."), this));
    m_deleteButton = new QPushButton(tr("Delete account"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteAccount"));
    connect(m_deleteButton, &QPushButton::clicked, this, &ProfilePage::onDeleteClicked);
    body->addWidget(m_deleteButton, 0, Qt::AlignLeft);
    m_deleteStatus = new QLabel(this);
    m_deleteStatus->setObjectName(QStringLiteral("deleteStatus"));
    m_deleteStatus->setTextFormat(Qt::PlainText);
    m_deleteStatus->setWordWrap(true);
    m_deleteStatus->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    body->addWidget(m_deleteStatus);

    AuthClient *auth = m_session->auth();
    connect(auth,
        &AuthClient::passwordChanged,
        this,
        [this](const QString &error, const QString &token) {
            // Enabled before the token is compared: the button was disabled for the request,
            // whoever is signed in now, and would stay disabled if the early return came first.
            m_passwordButton->setEnabled(true);
            // An answer for an account that is no longer shown says nothing here.
            if (token != m_session->token())
                return;
            // On an error the three fields keep their text, so the player can correct one and try
            // again; they are cleared only after a success.
            if (!error.isEmpty()) {
                m_passwordStatus->setText(error);
                return;
            }
            m_currentPassword->clear();
            m_newPassword->clear();
            m_repeatPassword->clear();
            m_passwordStatus->setText(
                tr("Password changed. Other computers signed in to this account are signed out."));
        });
    connect(auth,
        &AuthClient::accountDeleted,
        this,
        [this](const QString &error, const QString &token) {
            // As with the password, the button comes back whatever the answer was.
            m_deleteButton->setEnabled(true);
            // A failure is told only while the session still holds the token it is about. A
            // success is told without that comparison, because the session may already have ended
            // along with the account.
            if (!error.isEmpty() && token == m_session->token())
                m_deleteStatus->setText(error);
            else if (error.isEmpty())
                m_deleteStatus->setText(tr("The account was deleted."));
        });
    return card;
}

// The checks run from the session to the fields, and the first that fails sets the message and
// stops. Passwords are compared and sent untrimmed, so a trailing space in only one of the two new
// ones counts as a mismatch.
void ProfilePage::onChangePasswordClicked()
{
    if (!m_session->isSignedIn()) {
        m_passwordStatus->setText(tr("You are not signed in."));
        return;
    }
    if (m_currentPassword->text().isEmpty()) {
        m_passwordStatus->setText(tr("Enter your current password."));
        return;
    }
    if (m_newPassword->text().isEmpty()) {
        m_passwordStatus->setText(tr("Enter a new password."));
        return;
    }
    if (m_newPassword->text() != m_repeatPassword->text()) {
        m_passwordStatus->setText(tr("The new passwords do not match."));
        return;
    }
    // Disabled until passwordChanged arrives, so this page has at most one password change under
    // way.
    m_passwordButton->setEnabled(false);
    m_passwordStatus->setText(tr("Changing the password..."));
    m_session->auth()->changePassword(
        m_session->token(), m_currentPassword->text(), m_newPassword->text());
}

// A cancelled dialog gives a null string and OK on an empty field gives an empty one;
// onDeleteClicked takes both as a refusal. Being virtual, the question can be answered by a
// subclass without a dialog.
QString ProfilePage::confirmDeletion(const QString &name)
{
    return QInputDialog::getText(this,
        tr("Delete account"),
        tr("Delete the account %1 for good? Its skin and model are deleted with it. "
           "Enter its password to confirm.")
            .arg(name),
        QLineEdit::Password);
}

void ProfilePage::onDeleteClicked()
{
    if (!m_session->isSignedIn()) {
        m_deleteStatus->setText(tr("You are not signed in."));
        return;
    }
    // A copy taken before the dialog opens. The dialog runs its own event loop, so the session can
    // change meanwhile; comparing with this copy shows whether it did, and the same token is then
    // sent with the request.
    const QString token = m_session->token();
    const QString password = confirmDeletion(m_session->username());
    // Signed out or switched while the question was open: nothing is sent.
    if (password.isEmpty() || token != m_session->token())
        return;
    m_deleteButton->setEnabled(false);
    m_deleteStatus->setText(tr("Deleting the account..."));
    m_session->auth()->deleteAccount(token, password);
}

// Covers a session that is ready now as well as one that comes later: the first call takes what is
// already there, and the connections handle whatever follows.
void ProfilePage::connectSession()
{
    takeSession();
    // A token kept in the keyring is read asynchronously; take the session up once it is known,
    // unless a login got there first.
    connect(m_session, &AccountSession::loaded, this, [this] {
        // m_uuid is empty as long as no account has been taken. If a login has already filled it,
        // taking the session again would only repeat the fetches.
        if (m_uuid.isEmpty())
            takeSession();
    });
    // Only the uuid is passed on; onLoggedIn reads the name from the session.
    connect(
        m_session, &AccountSession::loggedIn, this, [this](const QString &, const QString &uuid) {
            onLoggedIn(uuid);
        });
    connect(m_session, &AccountSession::loggedOut, this, &ProfilePage::onLoggedOut);
    connect(m_session, &AccountSession::rejected, this, &ProfilePage::onRejected);
}

// Does nothing while signed out, which leaves the labels as they are.
void ProfilePage::takeSession()
{
    if (!m_session->isSignedIn())
        return;
    // Set before refreshAppearance, which returns at once when m_uuid is empty.
    m_uuid = m_session->uuid();
    m_username->setText(m_session->username());
    m_uuidLabel->setText(tr("UUID: %1").arg(m_uuid));
    refreshAppearance();
}

QString ProfilePage::chooseFile(const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
}

// Runs for the Refresh button, after a login and after a finished upload. Without an account it
// does nothing, so Refresh has no effect while signed out. Skin and model are fetched separately,
// and each answer reaches onFetched on its own.
void ProfilePage::refreshAppearance()
{
    if (m_uuid.isEmpty())
        return;
    m_appearance->forget();
    m_appearance->fetch(AppearanceClient::Kind::Skin);
    m_appearance->fetch(AppearanceClient::Kind::Model);
}

// Handles one answer for one kind. NotSent and Failed return early and leave the preview alone;
// Missing and Found fall through to the end, where the account is recorded as loaded. One good
// answer is enough: if the skin fails first the error note appears, and a model that then arrives
// hides it again. If the skin arrives first, a failing model changes at most its own status line.
void ProfilePage::onFetched(AppearanceClient::Kind kind,
    const QString &uuid,
    AppearanceClient::Outcome outcome,
    const QByteArray &body,
    const QString &error)
{
    const bool skin = kind == AppearanceClient::Kind::Skin;
    QLabel *status = skin ? m_skinStatus : m_modelStatus;
    switch (outcome) {
    case AppearanceClient::Outcome::NotSent:
        status->setText(error);
        return;
    case AppearanceClient::Outcome::Failed:
        // An empty error leaves the status line as it was.
        if (!error.isEmpty())
            status->setText(error);
        // Nothing shown for this account and its look can't be had: say so instead of blank
        // lines.
        if (m_previewUuid != uuid)
            m_fetchError->show();
        return;
    case AppearanceClient::Outcome::Missing:
        // An empty array puts the preview back to its default look, here as well as for files over
        // the limit.
        if (m_preview)
            skin ? m_preview->setSkin(QByteArray()) : m_preview->setModel(QByteArray());
        status->setText(skin ? tr("No skin uploaded (default look).")
                             : tr("No custom model (default character)."));
        break;
    case AppearanceClient::Outcome::Found:
        if (skin) {
            // The size is checked even without a preview, because the status text depends on it
            // too.
            const bool tooLarge = SkinPreview3D::isSkinTooLarge(body);
            if (m_preview)
                m_preview->setSkin(tooLarge ? QByteArray() : body);
            // The single arg fills both places of %1, so a limit of 100 would read 100x100.
            status->setText(tooLarge
                    ? tr("The skin is larger than %1x%1 pixels; showing the default look.")
                          .arg(SkinPreview3D::MAX_SKIN_SIDE)
                    : tr("Skin active."));
        } else {
            // The whole body is read just for this flag; the preview gets the raw bytes, not the
            // result.
            const bool tooLarge = ModelReader::read(body).tooManyCubes;
            if (m_preview)
                m_preview->setModel(tooLarge ? QByteArray() : body);
            // Used only for the count in the message. A body that isn't JSON, or has no elements
            // array, gives an empty array here and so a count of 0.
            const QJsonArray elements =
                QJsonDocument::fromJson(body).object().value(QLatin1String("elements")).toArray();
            // The number given to tr replaces %n and picks the plural form of the translation:
            // three elements read as 3 cubes.
            status->setText(tooLarge
                    ? tr("The model draws more than %1 cubes; showing the default character.")
                          .arg(ModelReader::MAX_CUBE_REFERENCES)
                    : tr("Custom model active (%n cubes).", nullptr, int(elements.size())));
        }
        break;
    }
    // Reached only after Missing or Found. From here on a failed refresh for the same account
    // keeps the look on screen instead of showing the error note.
    m_previewUuid = uuid;
    m_fetchError->hide();
}

// The name is trimmed before the check, so spaces alone count as empty. The result comes back
// through the renamed signal connected in the constructor.
void ProfilePage::onRenameClicked()
{
    if (!m_session->isSignedIn()) {
        m_renameStatus->setText(tr("Log in first."));
        return;
    }
    const QString name = m_username->text().trimmed();
    if (name.isEmpty()) {
        m_renameStatus->setText(tr("Enter a username."));
        return;
    }
    m_appearance->rename(name);
}

void ProfilePage::onUploadSkin()
{
    upload(AppearanceClient::Kind::Skin);
}

void ProfilePage::onUploadModel()
{
    upload(AppearanceClient::Kind::Model);
}

// The session is checked before the file dialog, so nobody picks a file for nothing. A cancelled
// dialog leaves the status line untouched.
void ProfilePage::upload(AppearanceClient::Kind kind)
{
    const bool skin = kind == AppearanceClient::Kind::Skin;
    QLabel *status = skin ? m_skinStatus : m_modelStatus;
    if (!m_session->isSignedIn()) {
        status->setText(tr("Log in first."));
        return;
    }
    const QString path = skin
        ? chooseFile(tr("Select skin"), tr("PNG images (*.png)"))
        : chooseFile(tr("Select model"), tr("BlockBench model (*.bbmodel *.json)"));
    if (path.isEmpty())
        return;
    // Written before the call, so an answer given during upload itself isn't overwritten by this
    // text.
    status->setText(tr("Uploading..."));
    m_appearance->upload(kind, path);
}

void ProfilePage::onUploaded(
    AppearanceClient::Kind kind, AppearanceClient::Upload result, const QString &error)
{
    const bool skin = kind == AppearanceClient::Kind::Skin;
    QLabel *status = skin ? m_skinStatus : m_modelStatus;
    // Whole KiB, rounded down: a limit of 1048576 bytes reads 1024.
    const qint64 kib = AppearanceClient::maxUpload(kind) / 1024;
    switch (result) {
    case AppearanceClient::Upload::TooLarge:
        status->setText(skin
                ? tr("The skin file is larger than %1 KiB, the most the server accepts.").arg(kib)
                : tr("The model file is larger than %1 KiB, the most the server accepts.")
                      .arg(kib));
        break;
    case AppearanceClient::Upload::Unreadable:
        status->setText(tr("Cannot read file."));
        break;
    case AppearanceClient::Upload::Failed:
        status->setText(error);
        break;
    case AppearanceClient::Upload::Done:
        status->setText(skin ? tr("Skin uploaded.") : tr("Model uploaded."));
        // Fetches back what the server now holds, so the preview shows the stored file and not the
        // local one. The answer then replaces the uploaded message in the status line.
        refreshAppearance();
        break;
    }
}

void ProfilePage::onLoggedIn(const QString &uuid)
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
    // Relies on the session already holding the new name when it emits loggedIn.
    m_username->setText(m_session->username());
    m_uuidLabel->setText(tr("UUID: %1").arg(uuid));
    refreshAppearance();
}

// Clears the account's name, uuid and appearance lines. m_previewUuid stays, so the next login can
// tell whether the preview belongs to someone else. The deletion line isn't touched either, so its
// last message remains readable after the session ends.
void ProfilePage::onLoggedOut()
{
    m_appearance->forget();
    m_fetchError->hide();
    m_uuid.clear();
    m_username->clear();
    m_uuidLabel->clear();
    m_skinStatus->clear();
    m_modelStatus->clear();
}

// Unlike a logout this keeps the name in its field and the appearance lines; with m_uuid empty,
// Refresh does nothing until the next login.
void ProfilePage::onRejected()
{
    m_appearance->forget();
    m_uuid.clear();
    m_uuidLabel->clear();
}
