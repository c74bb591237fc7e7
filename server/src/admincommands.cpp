/*
 * Runs one operator command against the account store and turns its outcome into an exit code: 0
 * when done, 1 when nothing matches or the work fails, 2 for wrong use. The listing takes no
 * argument, the other commands exactly one. Commands that change an account first resolve the name
 * or id to a stored account and then act on its uuid, so the change and its log line concern the
 * same account. Answers, log lines and errors go to three separate streams, which keeps the
 * answers fit for piping.
 */
#include "admincommands.h"

#include "rules.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <sodium.h>

namespace {

constexpr int PAGE = 1000;
// The search asks the store for one more than this, so that a cut-off result can be told from one
// that just fits.
constexpr int FOUND_AT_MOST = 1000;

// Sixteen letters and digits that cannot be mistaken for one another when read aloud.
QString oneTimePassword()
{
    // 24 letters and 8 digits make 32 symbols, or 5 bits each, so 16 of them carry 80 bits. The
    // size below is reduced by one to leave out the terminating NUL, and randombytes_uniform draws
    // each index without modulo bias.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 16; ++i)
        password += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return password;
}

// The address in the form the server writes a client's address in; empty for a name.
QString canonicalAddress(const QString &text)
{
    // Parsing and writing back gives one spelling per address, which a lookup by text needs:
    // "2001:DB8:0::1" becomes "2001:db8::1". The 16 bytes hold the larger of the two families.
    const QByteArray ascii = text.toLatin1();
    unsigned char binary[16];
    char back[INET6_ADDRSTRLEN] = {};
    for (const int family : { AF_INET, AF_INET6 }) {
        if (inet_pton(family, ascii.constData(), binary) == 1
            && inet_ntop(family, binary, back, sizeof back))
            return QString::fromLatin1(back);
    }
    return {};
}

QString describe(const AccountStore::Account &account)
{
    // The two-argument form of arg fills both places in one pass, so a "%2" inside a name would
    // not be taken for a placeholder.
    return QStringLiteral("%1 (%2)").arg(account.username, account.uuid);
}

QString sessionsEnded(int count)
{
    return count == 1 ? QStringLiteral("1 session ended")
                      : QStringLiteral("%1 sessions ended").arg(count);
}

}

// The store is kept by reference and the streams as bare pointers, so all of them must outlive
// this object. The throttle is built on the same store, which is where it finds the failures it
// reports.
AdminCommands::AdminCommands(
    AccountStore &store, const LoginThrottle::Policy &throttle, FILE *out, FILE *log)
    : m_store(store)
    , m_throttle(store, throttle)
    , m_out(out)
    , m_log(log)
{
}

const char *AdminCommands::usage()
{
    return "tarnwick-server admin [--config FILE] [--data DIR] [--database ADDRESS] COMMAND\n"
           "  list                          every account: id, name, state\n"
           "  find TEXT                     accounts whose name contains TEXT, or with that id\n"
           "  disable NAME|ID               no more logins; its sessions and launch tokens end\n"
           "  enable NAME|ID\n"
           "  reset-password NAME|ID        prints a one-time password, changed at next login\n"
           "  reset-password NAME|ID --stdin  sets the password read from standard input\n"
           "  delete NAME|ID                the account with its sessions and uploads\n"
           "  throttle NAME|ADDRESS         failed logins counted against it\n";
}

// A non-null passwordInput makes reset-password read the password from it, while null asks for a
// generated one; the other commands ignore it. Global options must already be gone from args,
// since any extra argument ends in the usage text.
int AdminCommands::run(const QString &command, const QStringList &args, FILE *passwordInput)
{
    const QString target = args.value(0);
    if (command == QLatin1String("list") && args.isEmpty())
        return list();
    // A "list" with an argument gets past the test above; with exactly one it matches nothing
    // below either and ends at the last usage line.
    if (args.size() != 1) {
        std::fputs(usage(), stderr);
        return 2;
    }
    if (command == QLatin1String("find"))
        return find(target);
    if (command == QLatin1String("disable") || command == QLatin1String("enable"))
        return setDisabled(target, command == QLatin1String("disable"));
    if (command == QLatin1String("reset-password"))
        return resetPassword(target, passwordInput);
    if (command == QLatin1String("delete"))
        return remove(target);
    if (command == QLatin1String("throttle"))
        return throttle(target);
    std::fputs(usage(), stderr);
    return 2;
}

void AdminCommands::print(const AccountStore::AccountInfo &info)
{
    // Disabled wins over a pending password change: an account with both flags shows as
    // "disabled".
    const char *state = info.disabled ? "disabled"
        : info.mustChange             ? "must change password"
                                      : "active";
    std::fprintf(m_out,
        "%s  %-16s  %s\n",
        qPrintable(info.account.uuid),
        qPrintable(info.account.username),
        state);
}

void AdminCommands::logged(const QString &text)
{
    std::fprintf(m_log, "tarnwick-server admin: %s\n", qPrintable(text));
    // Flushed per line, so the record of a change is not left in a buffer.
    std::fflush(m_log);
}

// Callers return 1 on an empty result without a message of their own, because the error has been
// printed here.
std::optional<AccountStore::AccountInfo> AdminCommands::resolve(const QString &who)
{
    const std::optional<AccountStore::AccountInfo> info = m_store.account(who);
    if (!info)
        std::fprintf(stderr, "tarnwick-server admin: no account %s\n", qPrintable(who));
    return info;
}

int AdminCommands::list()
{
    // A page at a time, so a million accounts never sit in memory at once.
    QString after;
    qint64 listed = 0;
    for (;;) {
        // Each page starts after the last username of the one before. With 2500 accounts the pages
        // hold 1000, 1000 and 500; with exactly 2000 a third, empty page ends the loop, and the
        // break comes before back() could be called on it.
        const std::vector<AccountStore::AccountInfo> page = m_store.listAccounts(after, PAGE);
        for (const AccountStore::AccountInfo &info : page)
            print(info);
        listed += static_cast<qint64>(page.size());
        if (page.size() < static_cast<size_t>(PAGE))
            break;
        after = page.back().account.username;
    }
    logged(QStringLiteral("listed %1 accounts").arg(listed));
    return 0;
}

int AdminCommands::find(const QString &text)
{
    const std::vector<AccountStore::AccountInfo> found =
        m_store.findAccounts(text, FOUND_AT_MOST + 1);
    // With 1001 rows returned, 1000 are printed and the last serves just as proof that there are
    // more.
    for (size_t i = 0; i < found.size() && i < static_cast<size_t>(FOUND_AT_MOST); ++i)
        print(found[i]);
    if (found.size() > static_cast<size_t>(FOUND_AT_MOST))
        logged(QStringLiteral("more than %1 accounts match %2; showed the first")
                   .arg(FOUND_AT_MOST)
                   .arg(text));
    else
        logged(QStringLiteral("%1 accounts match %2").arg(found.size()).arg(text));
    // No match gives 1, as grep does, so a script can test for it.
    return found.empty() ? 1 : 0;
}

int AdminCommands::setDisabled(const QString &who, bool disabled)
{
    const std::optional<AccountStore::AccountInfo> info = resolve(who);
    if (!info)
        return 1;
    // A negative result means failure; zero or more is the number of sessions ended, so zero is
    // still a success. The count is reported for disabling only.
    const int ended = m_store.setDisabled(info->account.uuid, disabled);
    if (ended < 0) {
        std::fprintf(stderr, "tarnwick-server admin: the store refused the change\n");
        return 1;
    }
    logged(disabled ? QStringLiteral("disabled %1; %2 with their launch tokens")
                          .arg(describe(info->account), sessionsEnded(ended))
                    : QStringLiteral("enabled %1").arg(describe(info->account)));
    return 0;
}

int AdminCommands::resetPassword(const QString &who, FILE *passwordInput)
{
    const std::optional<AccountStore::AccountInfo> info = resolve(who);
    if (!info)
        return 1;
    QString password;
    if (passwordInput) {
        // Room for PASSWORD_MAX four-byte UTF-8 sequences, the newline and the terminating NUL.
        char line[Rules::PASSWORD_MAX * 4 + 2] = {};
        if (!std::fgets(line, sizeof line, passwordInput)) {
            std::fprintf(stderr, "tarnwick-server admin: no password on standard input\n");
            return 1;
        }
        password = QString::fromUtf8(line);
        // Only line endings are cut, so "secret \r\n" keeps its trailing space as part of the
        // password.
        while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
            password.chop(1);
        // The raw bytes are wiped before the rule check, which can return early.
        sodium_memzero(line, sizeof line);
        const QStringList reasons = Rules::checkPassword(password);
        if (!reasons.isEmpty()) {
            std::fprintf(stderr,
                "tarnwick-server admin: %s\n",
                qPrintable(reasons.join(QStringLiteral("; "))));
            return 1;
        }
    } else {
        password = oneTimePassword();
    }
    // The last argument is true for a generated password, the case the log line below describes as
    // to be changed at the next login; a password read from input is final.
    const int ended = m_store.setPassword(info->account.uuid, password, !passwordInput);
    if (ended < 0) {
        std::fprintf(stderr, "tarnwick-server admin: the store refused the change\n");
        return 1;
    }
    // Printed only after the store has accepted it, so a password that does not work is never
    // shown. It goes to the answer stream and stays out of the log.
    if (!passwordInput) {
        std::fprintf(m_out, "%s\n", qPrintable(password));
        std::fflush(m_out);
    }
    logged(passwordInput ? QStringLiteral("set a new password for %1; %2")
                               .arg(describe(info->account), sessionsEnded(ended))
                         : QStringLiteral("set a one-time password for %1, to be changed at "
                                          "the next login; %2")
                               .arg(describe(info->account), sessionsEnded(ended)));
    return 0;
}

int AdminCommands::remove(const QString &who)
{
    const std::optional<AccountStore::AccountInfo> info = resolve(who);
    if (!info)
        return 1;
    // The resolved copy in info still supplies name and id for the log line once the account is
    // gone.
    if (!m_store.deleteAccount(info->account.uuid)) {
        std::fprintf(stderr, "tarnwick-server admin: the store refused the change\n");
        return 1;
    }
    logged(QStringLiteral("deleted %1 with its sessions, launch tokens and uploads")
               .arg(describe(info->account)));
    return 0;
}

int AdminCommands::throttle(const QString &nameOrAddress)
{
    // Names have no dots or colons, addresses always do.
    const QString address = canonicalAddress(nameOrAddress);
    const AccountStore::Failures failures = address.isEmpty()
        ? m_throttle.nameFailures(nameOrAddress)
        : m_throttle.addressFailures(address);
    // Both times are in milliseconds. A lock that has run out gives zero or less and counts as not
    // locked; what is left is rounded up, so 1500 ms shows as 2 seconds and 1 ms as 1, never 0.
    const qint64 left = failures.blockedUntil - AccountStore::now();
    std::fprintf(m_out,
        "%s %s: %d failed logins counted",
        address.isEmpty() ? "name" : "address",
        qPrintable(nameOrAddress),
        failures.count);
    if (left > 0)
        std::fprintf(m_out,
            ", locked for %lld more seconds (until %s)\n",
            static_cast<long long>((left + 999) / 1000),
            qPrintable(QDateTime::fromMSecsSinceEpoch(failures.blockedUntil, Qt::UTC)
                           .toString(Qt::ISODate)));
    else
        std::fprintf(m_out, ", not locked\n");
    logged(QStringLiteral("showed the failed logins counted against %1").arg(nameOrAddress));
    return 0;
}
