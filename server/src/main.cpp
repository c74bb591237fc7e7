/*
 * The server's command line: it runs one subcommand, or the server until a signal ends it. main()
 * tries keygen and sign first, then build-manifest, reload and admin, and otherwise reads the
 * options into a ServerConfig. The number, time and address readers share one convention: a
 * missing option leaves the caller's default in place, a bad one prints a message and returns
 * false. The server then runs on a thread of its own while the main thread waits for signals:
 * SIGHUP publishes the content again, SIGINT and SIGTERM stop it.
 */
#include "admincommands.h"
#include "reloadsignal.h"
#include "replies.h"
#include "server.h"
#include "signing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Options may also come from an INI file; the command line wins.
QString option(const QCommandLineParser &parser,
    const QSettings *file,
    const QString &name,
    const QString &fallback = {})
{
    // An option given on the command line wins even with an empty value, which the number, time
    // and address readers then take as not set.
    if (parser.isSet(name))
        return parser.value(name);
    // The file is null when no --config was given.
    if (file && file->contains(name))
        return file->value(name).toString();
    return fallback;
}

// tarnwick-server keygen FILE | sign KEYFILE FILE: the signing key's own commands, which may
// run on a machine that serves nothing (after build-manifest there). -1 when argv names
// neither.
int keyCommand(const QStringList &args)
{
    QString error;
    // args holds the program's name too, so keygen FILE makes 3 and sign KEYFILE FILE makes 4. Any
    // other count gives -1.
    if (args.size() == 3 && args.at(1) == QLatin1String("keygen")) {
        QString publicKey;
        if (!ManifestSigner::generate(args.at(2), &publicKey, &error)) {
            std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(error));
            return 1;
        }
        // Only the public key goes to standard output, where a script can pick it up; messages go
        // to standard error.
        std::printf("%s\n", qPrintable(publicKey));
        return 0;
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("sign")) {
        ManifestSigner signer;
        QFile input(args.at(3));
        const QString signature = args.at(3) + QStringLiteral(".sig");
        int replaced = 0;
        // The steps run from left to right and stop at the first failure, so no signature is
        // written unless the key was loaded and the input opened.
        if (!signer.load(args.at(2), &error) || !input.open(QIODevice::ReadOnly)
            || !ManifestSigner::writeSignature(
                signature, signer.sign(input.readAll()), &replaced, &error)) {
            // QFile::open() puts nothing into `error`, so an input that cannot be opened gets the
            // general message.
            std::fprintf(stderr,
                "tarnwick-server: %s\n",
                qPrintable(
                    error.isEmpty() ? QStringLiteral("Cannot sign %1").arg(args.at(3)) : error));
            return 1;
        }
        // writeSignature() reports through `replaced` whether something stood at that name
        // already; for 0 nothing is printed.
        if (replaced == 1)
            std::printf("Replaced the earlier signature %s\n", qPrintable(signature));
        else if (replaced == 2)
            std::printf("Replaced the link %s with the signature; the file it pointed to is "
                        "unchanged\n",
                qPrintable(signature));
        return 0;
    }
    return -1;
}

// A whole number option within [low, high]; false when it is set to anything else.
bool numberOption(const QCommandLineParser &parser,
    const QSettings *file,
    const QString &name,
    int low,
    int high,
    int *value)
{
    // No fallback is passed, so an empty text means not set, and *value keeps what the caller put
    // there.
    const QString text = option(parser, file, name);
    if (text.isEmpty())
        return true;
    bool ok = false;
    // toInt() also fails for a number that does not fit in an int, so a very long one is refused
    // instead of wrapping.
    const int number = text.toInt(&ok);
    if (!ok || number < low || number > high) {
        std::fprintf(stderr,
            "tarnwick-server: --%s must be a whole number from %d to %d\n",
            qPrintable(name),
            low,
            high);
        return false;
    }
    *value = number;
    return true;
}

// A time such as "30d", "12h", "15m" or "90s"; false when it is set to anything else.
bool durationOption(
    const QCommandLineParser &parser, const QSettings *file, const QString &name, qint64 *ms)
{
    const QString text = option(parser, file, name).trimmed();
    if (text.isEmpty())
        return true;
    // Milliseconds in each unit: 12h gives 12 * 3600000 = 43200000.
    static const QList<QPair<QChar, qint64>> units { { QLatin1Char('d'), 24 * 3600 * 1000LL },
        { QLatin1Char('h'), 3600 * 1000LL },
        { QLatin1Char('m'), 60 * 1000LL },
        { QLatin1Char('s'), 1000LL } };
    bool ok = false;
    // Everything but the last character must be a number. A bare "d" leaves an empty text and is
    // refused; "30" parses as 3 here, but is refused as well because it ends with none of the
    // units.
    const qint64 number = text.chopped(1).toLongLong(&ok);
    for (const auto &[unit, factor] : units) {
        // The upper bound keeps the product far inside 64 bits: 99999d is about 8.6 * 10^12 ms.
        // Zero and negative times are refused too.
        if (ok && number > 0 && number < 100000 && text.endsWith(unit)) {
            *ms = number * factor;
            return true;
        }
    }
    std::fprintf(stderr,
        "tarnwick-server: --%s takes a time such as 30d, 12h, 15m or 90s\n",
        qPrintable(name));
    return false;
}

bool sessionOptions(const QCommandLineParser &parser, const QSettings *file, ServerConfig *config)
{
    AccountStore::SessionPolicy &sessions = config->sessions;
    // The chain stops at the first bad option, so only one message is printed. The config may be
    // partly filled by then, but readConfig() passes the failure on and main() exits without using
    // it.
    return durationOption(parser, file, QStringLiteral("session-idle"), &sessions.idleMs)
        && durationOption(parser, file, QStringLiteral("name-cooldown"), &config->nameCoolDownMs)
        && durationOption(parser, file, QStringLiteral("session-lifetime"), &sessions.lifetimeMs)
        && numberOption(
            parser, file, QStringLiteral("max-sessions"), 1, 10000, &sessions.maxPerAccount)
        && numberOption(parser,
            file,
            QStringLiteral("login-failures"),
            1,
            1000,
            &config->throttle.accountFreeFailures)
        && numberOption(parser,
            file,
            QStringLiteral("address-failures"),
            1,
            100000,
            &config->throttle.addressFreeFailures)
        && numberOption(parser,
            file,
            QStringLiteral("address-registrations"),
            1,
            100000,
            &config->throttle.addressRegistrations);
}

// HOST:PORT ([v6]:PORT for IPv6); false when it is set to anything else.
bool listenOption(const QCommandLineParser &parser,
    const QSettings *file,
    const QString &name,
    QString *host,
    int *port)
{
    const QString text = option(parser, file, name).trimmed();
    if (text.isEmpty())
        return true;
    // The last colon separates the port, as an IPv6 address has colons of its own: [::1]:9090
    // gives ::1 and 9090 once the brackets are removed.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString address = text.left(colon);
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok);
    // colon is -1 when there is none and 0 when the host is missing, as in :9090; both are
    // refused. *host and *port are written only after this test, so they change together or not at
    // all.
    if (colon <= 0 || address.isEmpty() || !ok || number < 0 || number > 65535) {
        std::fprintf(stderr,
            "tarnwick-server: --%s takes HOST:PORT, such as 127.0.0.1:9090 (port 0 picks a "
            "free one)\n",
            qPrintable(name));
        return false;
    }
    *host = address;
    *port = number;
    return true;
}

bool limitOptions(const QCommandLineParser &parser, const QSettings *file, ServerConfig *config)
{
    ConnectionLimits &limits = config->limits;
    // The timeouts are kept in milliseconds but given in seconds, so they pass through
    // whole-second copies: the default 10000 ms goes in as 10 and, without the option, comes back
    // as 10000. A default that is not a whole number of seconds would lose its remainder.
    int headSeconds = static_cast<int>(limits.headTimeout.count() / 1000);
    int bodySeconds = static_cast<int>(limits.bodyTimeout.count() / 1000);
    const bool ok =
        numberOption(
            parser, file, QStringLiteral("max-connections"), 1, 100000, &limits.maxConnections)
        && numberOption(parser,
            file,
            QStringLiteral("max-connections-per-address"),
            1,
            100000,
            &limits.maxPerAddress)
        && numberOption(parser, file, QStringLiteral("head-timeout"), 1, 3600, &headSeconds)
        && numberOption(parser, file, QStringLiteral("body-timeout"), 1, 3600, &bodySeconds)
        && numberOption(parser, file, QStringLiteral("hash-threads"), 1, 256, &config->hashThreads)
        && numberOption(parser, file, QStringLiteral("hash-queue"), 0, 100000, &config->hashQueue)
        && numberOption(
            parser, file, QStringLiteral("hash-memory"), 8, 4096, &config->hashMemoryMiB);
    // Written back whether or not the chain succeeded: a refused number leaves its copy unchanged.
    limits.headTimeout = std::chrono::seconds(headSeconds);
    limits.bodyTimeout = std::chrono::seconds(bodySeconds);
    return ok;
}

// Every option, with its default in its help text.
void addOptions(QCommandLineParser &parser)
{
    // The long names double as keys of the INI file, because option() looks both up by the same
    // text. The defaults in the help are plain words; the values in force are the fields that the
    // readers leave untouched, or the fallbacks in readConfig(), so a new default has to be
    // entered in both places.
    parser.addOptions({
        { QStringLiteral("config"),
            QStringLiteral("Read options from an INI file."),
            QStringLiteral("file") },
        { QStringLiteral("host"),
            QStringLiteral("Address to listen on (default 127.0.0.1)."),
            QStringLiteral("address") },
        { QStringLiteral("port"),
            QStringLiteral("Port to listen on; 0 picks a free one (default 8080)."),
            QStringLiteral("port") },
        { QStringLiteral("data"),
            QStringLiteral("Folder for accounts, sessions and uploads; with --database only read "
                           "for uploads an earlier version kept there."),
            QStringLiteral("folder") },
        { QStringLiteral("content"),
            QStringLiteral("Folder of the published content."),
            QStringLiteral("folder") },
        { QStringLiteral("public-url"),
            QStringLiteral("Address clients reach the server at, for links in the manifest."),
            QStringLiteral("url") },
        { QStringLiteral("cert"),
            QStringLiteral("PEM certificate: serve HTTPS."),
            QStringLiteral("file") },
        { QStringLiteral("key"),
            QStringLiteral("PEM private key of the certificate."),
            QStringLiteral("file") },
        { QStringLiteral("signing-key"),
            QStringLiteral("Sign the manifest with this key (see keygen) and serve "
                           "/manifest.json.sig."),
            QStringLiteral("file") },
        { QStringLiteral("manifest"),
            QStringLiteral("Serve this manifest (made by build-manifest) and its .sig exactly as "
                           "they are, instead of building and signing one here."),
            QStringLiteral("file") },
        { QStringLiteral("registration"),
            QStringLiteral("open, or closed: registration is answered 403 (default open)."),
            QStringLiteral("open|closed") },
        { QStringLiteral("launch-token-ttl"),
            QStringLiteral("Seconds a launch token stays valid (default 300)."),
            QStringLiteral("seconds") },
        { QStringLiteral("database"),
            QStringLiteral("A postgresql:// address: accounts, sessions, launch tokens and "
                           "uploads in PostgreSQL, for several servers sharing them (default: "
                           "SQLite in the data folder)."),
            QStringLiteral("address") },
        { QStringLiteral("session-idle"),
            QStringLiteral("A session unused this long ends, e.g. 30d, 12h (default 30d)."),
            QStringLiteral("time") },
        { QStringLiteral("name-cooldown"),
            QStringLiteral("The name of an account its player deleted stays taken this long, "
                           "e.g. 30d, 12h (default 30d)."),
            QStringLiteral("time") },
        { QStringLiteral("session-lifetime"),
            QStringLiteral("Every session ends this long after the login (default 365d)."),
            QStringLiteral("time") },
        { QStringLiteral("max-sessions"),
            QStringLiteral("Live sessions per account; a new one ends the oldest (default 10)."),
            QStringLiteral("count") },
        { QStringLiteral("login-failures"),
            QStringLiteral("Failed logins an account gets before each further one locks it for "
                           "a growing time (default 5)."),
            QStringLiteral("count") },
        { QStringLiteral("address-failures"),
            QStringLiteral("The same for one client address (default 20)."),
            QStringLiteral("count") },
        { QStringLiteral("address-registrations"),
            QStringLiteral("Accounts one client address may make in an hour before each further "
                           "one waits a growing time (default 10)."),
            QStringLiteral("count") },
        { QStringLiteral("max-connections"),
            QStringLiteral("Open connections served at once; more are answered 503 (default "
                           "512)."),
            QStringLiteral("count") },
        { QStringLiteral("max-connections-per-address"),
            QStringLiteral("Open connections one client address may hold, an IPv6 /64 counting "
                           "as one address (default 64)."),
            QStringLiteral("count") },
        { QStringLiteral("operations-listen"),
            QStringLiteral("Where /healthz and /metrics are served; port 0 picks a free one "
                           "(default 127.0.0.1:9090)."),
            QStringLiteral("host:port") },
        { QStringLiteral("head-timeout"),
            QStringLiteral("Seconds a client has to send a whole request head (default 10)."),
            QStringLiteral("seconds") },
        { QStringLiteral("hash-threads"),
            QStringLiteral("Threads that hash passwords (default 2)."),
            QStringLiteral("count") },
        { QStringLiteral("hash-queue"),
            QStringLiteral("Logins that may wait for a hashing thread; more are answered 503 "
                           "(default 16)."),
            QStringLiteral("count") },
        { QStringLiteral("hash-memory"),
            QStringLiteral("MiB of memory each password hash takes (Argon2id; default 64)."),
            QStringLiteral("MiB") },
        { QStringLiteral("body-timeout"),
            QStringLiteral("Seconds a client has to send a request body (default 30)."),
            QStringLiteral("seconds") },
    });
}

// The options from the command line and the INI file; false after saying what is wrong.
bool readConfig(const QCommandLineParser &parser, const QSettings *file, ServerConfig *config)
{
    config->host = option(parser, file, QStringLiteral("host"), config->host);
    bool portOk = false;
    // The port is only parsed here. Its range is tested at the end, together with the required
    // options, after the options that print messages of their own.
    config->port =
        option(parser, file, QStringLiteral("port"), QStringLiteral("8080")).toInt(&portOk);
    config->dataFolder = option(parser, file, QStringLiteral("data"));
    config->contentFolder = option(parser, file, QStringLiteral("content"));
    config->publicUrl = option(parser, file, QStringLiteral("public-url"));
    config->certFile = option(parser, file, QStringLiteral("cert"));
    config->keyFile = option(parser, file, QStringLiteral("key"));
    config->signingKeyFile = option(parser, file, QStringLiteral("signing-key"));
    config->manifestFile = option(parser, file, QStringLiteral("manifest"));
    const QString registration =
        option(parser, file, QStringLiteral("registration"), QStringLiteral("open"));
    // Anything but these two exact words is refused, so a misspelt "closed" cannot leave
    // registration open.
    if (registration != QLatin1String("open") && registration != QLatin1String("closed")) {
        std::fprintf(stderr, "tarnwick-server: --registration is open or closed\n");
        return false;
    }
    config->registrationOpen = registration == QLatin1String("open");
    bool ttlOk = false;
    // The default goes through text as well, so that it takes the same path as a given value: 300
    // seconds become the text 300 and are parsed back.
    const qint64 ttl = option(parser,
        file,
        QStringLiteral("launch-token-ttl"),
        QString::number(LaunchTokens::DEFAULT_LIFETIME.count()))
                           .toLongLong(&ttlOk);
    config->launchTokenLifetime = std::chrono::seconds(ttl);
    // Zero or less would make tokens that have already expired when they are issued.
    if (!ttlOk || ttl <= 0) {
        std::fprintf(stderr, "tarnwick-server: --launch-token-ttl takes a number of seconds\n");
        return false;
    }
    config->database = option(parser, file, QStringLiteral("database"));
    // Each of these has printed its own message by the time it returns false.
    if (!limitOptions(parser, file, config) || !sessionOptions(parser, file, config)
        || !listenOption(parser,
            file,
            QStringLiteral("operations-listen"),
            &config->operationsHost,
            &config->operationsPort))
        return false;
    // Either the data folder or the database is enough. The last comparison is true when just one
    // of certificate and key is given, so a certificate without its key is refused, and a key
    // alone too.
    if (!portOk || config->port < 0 || config->port > 65535
        || (config->dataFolder.isEmpty() && config->database.isEmpty())
        || config->contentFolder.isEmpty()
        || config->certFile.isEmpty() != config->keyFile.isEmpty()) {
        std::fprintf(stderr,
            "tarnwick-server: --content and --data (or --database) are required, --port must "
            "be 0-65535, --cert and --key go together (see --help)\n");
        return false;
    }
    return true;
}

std::unique_ptr<QSettings> configFile(const QCommandLineParser &parser)
{
    // Null stands for no file, which option() accepts. The caller owns the settings and keeps them
    // for as long as it reads options.
    if (!parser.isSet(QStringLiteral("config")))
        return nullptr;
    return std::make_unique<QSettings>(
        parser.value(QStringLiteral("config")), QSettings::IniFormat);
}

// tarnwick-server build-manifest --content DIR --public-url URL: the manifest the server would
// build, on standard output, to be signed and served elsewhere with --manifest.
int buildManifest(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the manifest for a content folder to standard output."));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("config"),
            QStringLiteral("Read the options from an INI file."),
            QStringLiteral("file") },
        { QStringLiteral("content"),
            QStringLiteral("Folder of the content to publish."),
            QStringLiteral("folder") },
        { QStringLiteral("public-url"),
            QStringLiteral("Address the serving machine is reached at."),
            QStringLiteral("url") },
    });
    // process() ends the program itself after printing the help or the error for an unknown
    // option, so the code below runs only with options it knows.
    parser.process(args);
    const std::unique_ptr<QSettings> file = configFile(parser);
    Content::Source source;
    source.folder = option(parser, file.get(), QStringLiteral("content"));
    source.publicUrl = option(parser, file.get(), QStringLiteral("public-url"));
    // All slashes at the end are dropped, so an address given with or without them makes the same
    // source.
    while (source.publicUrl.endsWith(QLatin1Char('/')))
        source.publicUrl.chop(1);
    // A stray argument is refused as well, instead of being ignored while a manifest is written.
    if (source.folder.isEmpty() || source.publicUrl.isEmpty()
        || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
            "tarnwick-server: build-manifest needs --content and --public-url (the address the "
            "serving machine's jars are reached at)\n");
        return 2;
    }
    // A new JarDigests remembers nothing, so no digest is reused from an earlier run.
    JarDigests digests;
    QString error;
    const std::shared_ptr<Content::Snapshot> built = Content::build(source, digests, &error);
    if (!built) {
        std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(error));
        return 1;
    }
    // fwrite() may only fill the buffer, so a full disk can first show up in fflush(). Both are
    // checked, or a manifest cut short could be taken for a whole one and signed.
    if (std::fwrite(built->manifest.constData(), 1, size_t(built->manifest.size()), stdout)
            != size_t(built->manifest.size())
        || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tarnwick-server: cannot write the manifest\n");
        return 1;
    }
    // Goes to standard error because standard output carries the manifest, and nothing else may be
    // mixed into it.
    std::fprintf(stderr,
        "tarnwick-server: %d versions, serial %lld\n",
        built->versions,
        static_cast<long long>(built->serial));
    return 0;
}

// tarnwick-server reload PID: what systemd's ExecReload runs.
int reloadCommand(const QStringList &args)
{
    bool ok = false;
    // args still holds the program's name and the subcommand, so the process id is the third
    // entry. With another count `ok` stays false and the 0 is not used.
    const pid_t pid = args.size() == 3 ? args.at(2).toInt(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr, "tarnwick-server: reload takes the server's process id\n");
        return 2;
    }
    const char *problem = nullptr;
    const int result = ReloadSignal::request(pid, 600, &problem);
    // The result is also the exit code: 2 when the server could not be asked, with the reason in
    // `problem`, and 1 when it was asked but kept its manifest.
    if (result == 2)
        std::fprintf(stderr, "tarnwick-server: cannot reload %d: %s\n", int(pid), problem);
    else if (result == 1)
        std::fprintf(
            stderr, "tarnwick-server: the server kept the manifest it had; its log says why\n");
    return result;
}

// tarnwick-server admin ...: accounts in the store a server with the same options uses.
int adminCommand(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(AdminCommands::usage()));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("config"),
            QStringLiteral("The server's INI file: its data and database options."),
            QStringLiteral("file") },
        { QStringLiteral("data"),
            QStringLiteral("The server's data folder."),
            QStringLiteral("folder") },
        { QStringLiteral("database"),
            QStringLiteral("The server's postgresql:// address."),
            QStringLiteral("address") },
        { QStringLiteral("hash-memory"),
            QStringLiteral("MiB each new password hash takes (default 64)."),
            QStringLiteral("MiB") },
        { QStringLiteral("stdin"),
            QStringLiteral("reset-password: read the new password from standard input.") },
    });
    parser.process(args);
    const std::unique_ptr<QSettings> file = configFile(parser);
    QStringList positional = parser.positionalArguments();
    // Without a command the usage goes to standard error, before any store is opened.
    if (positional.isEmpty()) {
        std::fputs(AdminCommands::usage(), stderr);
        return 2;
    }
    int hashMemory = 64;
    if (!numberOption(parser, file.get(), QStringLiteral("hash-memory"), 8, 4096, &hashMemory))
        return 2;
    QString error;
    std::unique_ptr<AccountStore> store =
        AccountStore::open(option(parser, file.get(), QStringLiteral("database")),
            option(parser, file.get(), QStringLiteral("data")),
            &error);
    if (!store) {
        std::fprintf(stderr, "tarnwick-server admin: %s\n", qPrintable(error));
        return 1;
    }
    // From MiB to bytes: 64 becomes 67108864. The cast comes before the shift because 4096 << 20
    // does not fit in a 32-bit int.
    store->setHashMemory(static_cast<size_t>(hashMemory) << 20);
    LoginThrottle::Policy throttle;
    AdminCommands commands(*store, throttle, stdout, stderr);
    const QString command = positional.takeFirst();
    // positional has lost the command by now and holds only its arguments. Without --stdin the
    // input is null, so the command is given nothing to read from.
    return commands.run(
        command, positional, parser.isSet(QStringLiteral("stdin")) ? stdin : nullptr);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-server"));
    const QStringList args = app.arguments();
    // keygen and sign come before any option parsing, as their arguments are plain file names.
    // Results from 0 up are exit codes; -1 means that neither was asked for.
    const int keyResult = keyCommand(args);
    if (keyResult >= 0)
        return keyResult;
    // The subcommands take their own options: the name goes, the rest is theirs.
    const QString subcommand = args.value(1);
    // subcommand is empty when the program runs without arguments, and then matches none of those
    // below. rest keeps the program's name in front, which the parser expects there:
    // tarnwick-server admin list becomes tarnwick-server list.
    QStringList rest = args;
    if (rest.size() > 1)
        rest.removeAt(1);
    if (subcommand == QLatin1String("build-manifest"))
        return buildManifest(rest);
    // reload gets args instead of rest, because reloadCommand() counts the subcommand's name too.
    if (subcommand == QLatin1String("reload"))
        return reloadCommand(args);
    if (subcommand == QLatin1String("admin"))
        return adminCommand(rest);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Tarnwick manifest, game versions, accounts and appearance uploads.\n"
        "Also, each with --help:\n"
        "  keygen FILE            a new manifest signing key; FILE.pub is the public key\n"
        "  build-manifest         the manifest for a content folder, on standard output\n"
        "  sign KEYFILE FILE      writes FILE.sig, the signature of FILE\n"
        "  reload PID             a running server publishes its content again\n"
        "  admin COMMAND          accounts: list, find, disable, enable, reset-password,\n"
        "                         delete, throttle"));
    parser.addHelpOption();
    addOptions(parser);
    parser.process(app);

    std::unique_ptr<QSettings> file = configFile(parser);
    ServerConfig config;
    if (!readConfig(parser, file.get(), &config))
        return 2;

    // Block the signals before any thread starts, then wait for them here.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGHUP);
    // Threads inherit the mask of the thread that starts them. If one of them left SIGTERM
    // unblocked, the signal could end the process there by its default action, and server.stop()
    // would not run.
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);

    Server server(config);
    QString error;
    // The serving thread does not exist yet, so a failure can return here without a join.
    if (!server.start(&error)) {
        std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("Listening on %s\n", qPrintable(server.listenUrl()));
    std::printf("Public URL %s\n", qPrintable(server.publicUrl()));
    std::printf("Operations on %s\n", qPrintable(server.operationsUrl()));
    for (const QString &note : server.startNotes())
        std::printf("%s\n", qPrintable(note));
    // Standard output to a pipe or a file is buffered in blocks, so without the flush these lines
    // could wait there while the server runs.
    std::fflush(stdout);

    // run() gets a thread of its own because the main thread stays in the signal loop below.
    std::thread serving([&server] {
        server.run();
    });
    for (;;) {
        siginfo_t info {};
        const int received = sigwaitinfo(&watched, &info);
        if (received == SIGHUP) {
            QString message;
            // The reload runs on this thread, so a signal that arrives meanwhile stays pending
            // until the loop waits again. `info` describes the signal's sender and goes to
            // ReloadSignal::answer() with the outcome.
            const bool published = server.reload(&message);
            std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(message));
            std::fflush(stderr);
            ReloadSignal::answer(info, published);
        } else if (received >= 0 || errno != EINTR) {
            // Reached for SIGINT, SIGTERM and any error other than an interrupted wait. errno is
            // looked at only when `received` is negative, as it tells nothing after a success.
            break;
        }
    }
    // stop() comes before join(), which waits until run() has returned. The join itself is needed
    // because destroying a std::thread that is still joinable calls std::terminate().
    server.stop();
    serving.join();
    return 0;
}
