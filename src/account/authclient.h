/*
 * Declares a QObject whose validate returns nothing, leaving the outcome of a login or token check
 * to be carried by signals.
 */
#pragma once

#include <QObject>
#include <QString>

// Placeholder until the accounts subsystem lands.
class AuthClient : public QObject
{
    Q_OBJECT

public:
    explicit AuthClient(QObject* parent = nullptr);

    void validate(const QString& token);

signals:
    void loginSucceeded(QString username, QString uuid, QString token);
    void loginFailed(QString error);
    void validationResult(bool valid);
    void loggedOut();
};
