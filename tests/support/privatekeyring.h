#pragma once

#include <QProcess>
#include <QString>

#include <qt6keychain/keychain.h>

// A real Secret Service for tests: a private session bus without service files (nothing can be
// activated on it, so no unlock prompt can hang a run) and a gnome-keyring-daemon unlocked with
// a known password. Both end with the test process, even if it crashes.
class PrivateKeyring
{
public:
    ~PrivateKeyring();

    // Why this machine can't run one, or empty when it can.
    static QString missingTools();

    // Starts both under `root` and points DBUS_SESSION_BUS_ADDRESS at the bus; false with the
    // reason in `error` when they don't come up.
    bool start(const QString &root, const QString &password, QString *error);
    void stop();
    QString busAddress() const { return m_busAddress; }

    // Makes a child end with the test process, even if the test crashes.
    static void endWithParent(QProcess &process);

    // The launcher's own entry, written straight into the keyring past any session store.
    static QKeychain::Error write(const QString &text);

private:
    QProcess m_bus;
    QProcess m_keyring;
    QString m_busAddress;
};
