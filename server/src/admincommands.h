#pragma once

#include "accountstore.h"
#include "loginthrottle.h"

#include <QString>
#include <QStringList>

#include <cstdio>

// tarnwick-server admin: accounts against the configured store, for the operator's day to
// day. Answers go to `out`; a line saying what was changed goes to `log` for every change.
// Running servers see each change at once, since they read the same store.
class AdminCommands
{
public:
    AdminCommands(AccountStore &store, const LoginThrottle::Policy &throttle, FILE *out, FILE *log);

    // Runs `command` with its arguments; the process's exit code (2: wrong use).
    int run(const QString &command, const QStringList &args, FILE *passwordInput);
    static const char *usage();

private:
    int list();
    int find(const QString &text);
    int setDisabled(const QString &who, bool disabled);
    int resetPassword(const QString &who, FILE *passwordInput);
    int remove(const QString &who);
    int throttle(const QString &nameOrAddress);
    // The account a name or id stands for, or nothing after saying so.
    std::optional<AccountStore::AccountInfo> resolve(const QString &who);
    void print(const AccountStore::AccountInfo &info);
    void logged(const QString &text);

    AccountStore &m_store;
    LoginThrottle m_throttle;
    FILE *m_out;
    FILE *m_log;
};
