#include "replies.h"
#include "server.h"
#include "signing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Options may also come from an INI file; the command line wins.
QString option(const QCommandLineParser &parser,
    const QSettings *file,
    const QString &name,
    const QString &fallback = {})
{
    if (parser.isSet(name))
        return parser.value(name);
    if (file && file->contains(name))
        return file->value(name).toString();
    return fallback;
}

// tarnwick-server keygen FILE | sign KEYFILE FILE: the signing key's own commands, which may
// run on a machine that serves nothing. -1 when argv names neither.
int keyCommand(const QStringList &args)
{
    QString error;
    if (args.size() == 3 && args.at(1) == QLatin1String("keygen")) {
        QString publicKey;
        if (!ManifestSigner::generate(args.at(2), &publicKey, &error)) {
            std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(publicKey));
        return 0;
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("sign")) {
        ManifestSigner signer;
        QFile input(args.at(3));
        const QString signature = args.at(3) + QStringLiteral(".sig");
        int replaced = 0;
        if (!signer.load(args.at(2), &error) || !input.open(QIODevice::ReadOnly)
            || !ManifestSigner::writeSignature(
                signature, signer.sign(input.readAll()), &replaced, &error)) {
            std::fprintf(stderr,
                "tarnwick-server: %s\n",
                qPrintable(
                    error.isEmpty() ? QStringLiteral("Cannot sign %1").arg(args.at(3)) : error));
            return 1;
        }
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
    const QString text = option(parser, file, name);
    if (text.isEmpty())
        return true;
    bool ok = false;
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
    static const QList<QPair<QChar, qint64>> units { { QLatin1Char('d'), 24 * 3600 * 1000LL },
        { QLatin1Char('h'), 3600 * 1000LL },
        { QLatin1Char('m'), 60 * 1000LL },
        { QLatin1Char('s'), 1000LL } };
    bool ok = false;
    const qint64 number = text.chopped(1).toLongLong(&ok);
    for (const auto &[unit, factor] : units) {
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
    return durationOption(parser, file, QStringLiteral("session-idle"), &sessions.idleMs)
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
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString address = text.left(colon);
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok);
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
    limits.headTimeout = std::chrono::seconds(headSeconds);
    limits.bodyTimeout = std::chrono::seconds(bodySeconds);
    return ok;
}

// Every option, with its default in its help text.
void addOptions(QCommandLineParser &parser)
{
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
            QStringLiteral("Folder for accounts, sessions and uploads."),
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
        { QStringLiteral("launch-token-ttl"),
            QStringLiteral("Seconds a launch token stays valid (default 86400)."),
            QStringLiteral("seconds") },
        { QStringLiteral("database"),
            QStringLiteral("A postgresql:// address: accounts, sessions and upload records in "
                           "PostgreSQL, for several servers sharing them (default: SQLite in "
                           "the data folder)."),
            QStringLiteral("address") },
        { QStringLiteral("session-idle"),
            QStringLiteral("A session unused this long ends, e.g. 30d, 12h (default 30d)."),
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
    config->port =
        option(parser, file, QStringLiteral("port"), QStringLiteral("8080")).toInt(&portOk);
    config->dataFolder = option(parser, file, QStringLiteral("data"));
    config->contentFolder = option(parser, file, QStringLiteral("content"));
    config->publicUrl = option(parser, file, QStringLiteral("public-url"));
    config->certFile = option(parser, file, QStringLiteral("cert"));
    config->keyFile = option(parser, file, QStringLiteral("key"));
    config->signingKeyFile = option(parser, file, QStringLiteral("signing-key"));
    bool ttlOk = false;
    const qint64 ttl = option(parser,
        file,
        QStringLiteral("launch-token-ttl"),
        QString::number(LaunchTokens::DEFAULT_LIFETIME.count()))
                           .toLongLong(&ttlOk);
    config->launchTokenLifetime = std::chrono::seconds(ttl);
    if (!ttlOk || ttl <= 0) {
        std::fprintf(stderr, "tarnwick-server: --launch-token-ttl takes a number of seconds\n");
        return false;
    }
    config->database = option(parser, file, QStringLiteral("database"));
    if (!limitOptions(parser, file, config) || !sessionOptions(parser, file, config)
        || !listenOption(parser,
            file,
            QStringLiteral("operations-listen"),
            &config->operationsHost,
            &config->operationsPort))
        return false;
    if (!portOk || config->port < 0 || config->port > 65535 || config->dataFolder.isEmpty()
        || config->contentFolder.isEmpty()
        || config->certFile.isEmpty() != config->keyFile.isEmpty()) {
        std::fprintf(stderr,
            "tarnwick-server: --data and --content are required, --port must be "
            "0-65535, --cert and --key go together (see --help)\n");
        return false;
    }
    return true;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-server"));
    const int keyResult = keyCommand(app.arguments());
    if (keyResult >= 0)
        return keyResult;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Tarnwick manifest, game versions, accounts and appearance uploads.\n"
        "Also: keygen FILE (a new manifest signing key; FILE.pub is the public key) and\n"
        "sign KEYFILE FILE (writes FILE.sig)."));
    parser.addHelpOption();
    addOptions(parser);
    parser.process(app);

    std::unique_ptr<QSettings> file;
    if (parser.isSet(QStringLiteral("config")))
        file = std::make_unique<QSettings>(
            parser.value(QStringLiteral("config")), QSettings::IniFormat);

    ServerConfig config;
    if (!readConfig(parser, file.get(), &config))
        return 2;

    // Block the stop signals before any thread starts, then wait for one here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Server server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "tarnwick-server: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("Listening on %s\n", qPrintable(server.publicUrl()));
    std::printf("Operations on %s\n", qPrintable(server.operationsUrl()));
    std::fflush(stdout);

    std::thread serving([&server] {
        server.run();
    });
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    serving.join();
    return 0;
}
