#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class AccountSession;
class QNetworkAccessManager;

// The signed-in account's look and name at the auth server: fetches the skin and the model,
// uploads either, and renames the account. A taken rename updates the session.
class AppearanceClient : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Skin, Model };
    enum class Outcome {
        Found, // body holds what the server keeps
        Missing, // nothing uploaded: the default look
        Failed, // no answer to take; error may be empty (Qt's failure, nothing to show)
        NotSent, // the server address is refused; error says why
    };
    enum class Upload { Done, TooLarge, Unreadable, Failed };

    // With a network access of its own.
    explicit AppearanceClient(AccountSession *session, QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    AppearanceClient(
        AccountSession *session, QNetworkAccessManager *network, QObject *parent = nullptr);

    // The largest file the server keeps.
    static qint64 maxUpload(Kind kind);

    // Asks for the session account's skin or model; answers with fetched(). Nothing is sent
    // while nobody is signed in.
    void fetch(Kind kind);
    // Answers to the fetches sent so far are dropped: they would show an outdated or another
    // account's look.
    void forget();
    // Answers with renamed().
    void rename(const QString &name);
    // Sends the file at `path`, read bounded; answers with uploaded().
    void upload(Kind kind, const QString &path);

signals:
    void fetched(AppearanceClient::Kind kind,
        QString uuid,
        AppearanceClient::Outcome outcome,
        QByteArray body,
        QString error);
    // error is empty when the server took the name.
    void renamed(QString error);
    // error is set for Upload::Failed.
    void uploaded(AppearanceClient::Kind kind, AppearanceClient::Upload result, QString error);

private:
    AccountSession *m_session = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    quint64 m_generation = 0;
};
