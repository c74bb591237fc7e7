/*
 * Turns the auth client's answers into changes of the stored session and tells listeners about
 * them. The constructor does the wiring: a login is saved through take(), while a refusal, a
 * deletion or a logout clears the store. The getters read the store each time, so no second copy
 * can go stale. Answers that carry a token are compared with the current one before they may end
 * the session.
 */
#include "base/account/accountsession.h"

#include "base/account/authclient.h"
#include "base/account/sessionstore.h"

AccountSession::AccountSession(AuthClient *auth, QObject *parent, SessionStore *store)
    : QObject(parent)
    , m_auth(auth)
    , m_store(store ? store : &SessionStore::get())
{
    connect(m_store, &SessionStore::changed, this, &AccountSession::changed);
    connect(m_store, &SessionStore::loaded, this, [this] {
        emit changed();
        emit loaded();
    });
    connect(m_auth,
        &AuthClient::loginSucceeded,
        this,
        [this](const QString &username, const QString &uuid, const QString &token) {
            take(token, username, uuid);
        });
    connect(m_auth, &AuthClient::validationResult, this, [this](bool valid, const QString &token) {
        // A late answer for an earlier session must not end the one signed in now.
        if (valid || token.isEmpty() || token != m_store->token())
            return;
        // Copied before the store is cleared, so the signal can still name the session that ended.
        const QString username = m_store->username();
        m_store->clear();
        emit rejected(username);
    });
    connect(m_auth,
        &AuthClient::accountDeleted,
        this,
        [this](const QString &error, const QString &token) {
            // The account is gone at the server; an answer for another session changes nothing.
            if (!error.isEmpty() || token.isEmpty() || token != m_store->token())
                return;
            m_store->clear();
            emit loggedOut();
        });
    connect(m_auth, &AuthClient::loggedOut, this, [this] {
        m_store->clear();
        emit loggedOut();
    });
}

QString AccountSession::token() const
{
    return m_store->token();
}

QString AccountSession::username() const
{
    return m_store->username();
}

QString AccountSession::uuid() const
{
    return m_store->uuid();
}

bool AccountSession::isLoaded() const
{
    return m_store->isLoaded();
}

void AccountSession::validateStored()
{
    const QString token = m_store->token();
    if (!token.isEmpty())
        m_auth->validate(token);
    if (!m_store->isLoaded()) {
        // A token kept in the keyring arrives later.
        connect(
            m_store,
            &SessionStore::loaded,
            this,
            [this] {
                // Read again here, since the token seen before the keyring answered may have been
                // empty. The connection fires once, so a later load does not trigger another
                // check.
                const QString loaded = m_store->token();
                if (!loaded.isEmpty())
                    m_auth->validate(loaded);
            },
            Qt::SingleShotConnection);
    }
}

void AccountSession::logout()
{
    const QString token = m_store->token();
    if (!token.isEmpty()) {
        // The session stays stored until the client emits loggedOut, whose handler in the
        // constructor clears it.
        m_auth->logout(token);
        return;
    }
    // What is left is no session: cleared without a word, the server never knew of it.
    m_store->clear();
}

void AccountSession::applyRename(const QString &token, const QString &username)
{
    if (token.isEmpty() || token != m_store->token())
        return;
    // Token and id stay the same; going through take() means that a rename emits loggedIn too.
    take(token, username, m_store->uuid());
}

void AccountSession::take(const QString &token, const QString &username, const QString &uuid)
{
    // Saved before the signal, so a slot on loggedIn that asks the getters reads the new session.
    m_store->save(token, username, uuid);
    emit loggedIn(username, uuid);
}
