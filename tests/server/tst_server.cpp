/*
 * Runs the server program as a child process and checks over HTTP what it answers, partly on one
 * shared instance and store, partly on instances with other options and stores. startServer()
 * launches the program and learns its addresses from its output; request() and its wrappers then
 * talk to it through Qt's network classes, while the free functions use raw sockets where a test
 * needs many connections, a chosen source address or its own timing. Tests share the running
 * server, its log and the accounts made so far, so a name must be new to its store. A test with
 * options of its own stops the server, starts another and, unless it is the last, puts the usual
 * one back. The suite runs on SQLite or PostgreSQL, as the environment says in initTestCase().
 */
#include "base/crypto/sha256.h"
#include "postgresinstance.h"
#include "selfsignedcert.h"
#include "testenv.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// What request() copies out of a reply before the reply is deleted. A status of 0 means that no
// HTTP answer came, for example because the connection was refused.
struct Answer
{
    int status = 0;
    QByteArray body;
    QUrl redirect;
    QByteArray retryAfter;
    // A body that is no JSON object gives an empty object, so a lookup in it yields an undefined
    // value and the comparison fails instead of the test crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One opaque colour fills the image, so it compresses well and its size is what tells one upload
// from another.
QByteArray pngOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The CRC-32 that PNG puts at the end of a chunk, worked out bit by bit without a table. Starting
// from all ones and inverting at the end are part of the checksum's definition; without either,
// decoders reject the chunk.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // Without the cast a byte above 0x7f would be sign-extended where char is signed and would
        // flip the upper 24 bits too.
        crc ^= static_cast<unsigned char>(byte);
        // The term 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so
        // the polynomial is mixed in just for set bits, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // Inverted once more, as the definition asks; an empty input thus gives 0.
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 64 becomes 00 00 00 40.
QByteArray be32(quint32 value)
{
    const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    // The length is given because the bytes are often zero, and a constructor that looks for the
    // end of a string would stop at the first of them.
    return QByteArray(bytes, 4);
}

// The length counts the data alone, while the checksum covers type and data but not the length. A
// chunk without data, such as IEND, is therefore 4 + 4 + 0 + 4 = 12 bytes.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return be32(static_cast<quint32>(data.size())) + type + data + be32(crc32(type + data));
}

// A valid 64x64 image whose IHDR claims another height, its checksum made to match.
QByteArray pngClaimingHeight(int realHeight, quint32 claimed)
{
    QByteArray png = pngOfSize(64, realHeight);
    // The file starts with an 8 byte signature, then IHDR's length and type, 4 bytes each, so the
    // 13 bytes of its data begin at 8 + 4 + 4 = 16.
    QByteArray ihdr = png.mid(16, 13);
    // Width takes the first four of those bytes and height the next four, so the width of 64 stays
    // as it was.
    ihdr.replace(4, 4, be32(claimed));
    // IHDR as a whole ends at 16 + 13 + 4 = 33. The rebuilt chunk has the same length, and what
    // follows it is taken over unchanged, so the image data still holds the real number of rows.
    return png.left(8) + pngChunk("IHDR", ihdr) + png.mid(33);
}

// Damages nothing but the checksum of the first image data chunk: the data would still decode, so
// a refusal shows that the checksum itself was looked at.
QByteArray pngWithBadCrc()
{
    QByteArray png = pngOfSize(64, 64);
    const int idat = png.indexOf("IDAT");
    // A chunk's length stands in the four bytes before its type. The pointer leads into png's own
    // buffer, so it is read before png is written to below.
    const auto *length = reinterpret_cast<const uchar *>(png.constData() + idat - 4);
    // The data begins four bytes after the start of the type, and the checksum follows it: with
    // the type at 41 and a length of 200 it is at 41 + 4 + 200 = 245.
    const int crcAt = idat + 4
        + int((quint32(length[0]) << 24) | (length[1] << 16) | (length[2] << 8) | length[3]);
    // Exclusive or with a value other than zero changes the byte whatever it was, so the checksum
    // cannot match by chance.
    png[crcAt] = static_cast<char>(png[crcAt] ^ 0x5a);
    return png;
}

// Small on the wire, 32 MiB once a text chunk is unpacked.
QByteArray pngWithTextBomb()
{
    const QByteArray png = pngOfSize(64, 64);
    // qCompress() puts the unpacked size in four bytes before the zlib stream. PNG wants the bare
    // stream, hence mid(4) here and in the other helpers.
    const QByteArray zlib = qCompress(QByteArray(32 * 1024 * 1024, 'a'), 9).mid(4);
    // In a zTXt chunk the keyword ends with a zero byte and a second zero names the compression
    // method. The literal macro keeps both, as it takes the length from the array. The chunk goes
    // in at 33, directly behind IHDR.
    return png.left(33) + pngChunk("zTXt", QByteArrayLiteral("Comment\0\0") + zlib) + png.mid(33);
}

// Brings both sides of a comparison to one pixel format, so that two files compare by their pixels
// and not by how they were encoded. Bytes that do not decode give a null image, which equals no
// real one.
QImage imageOf(const QByteArray &png)
{
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
}

// A 64x64 image of one colour made by hand, its image data compressed from `data` (the rows,
// and whatever follows them), then `idat` chunks more and `tail` bytes after its end.
QByteArray handMadePng(const QByteArray &after = {},
    const QList<QByteArray> &idat = {},
    const QByteArray &tail = {},
    const QByteArray &junk = {})
{
    // The parameters place foreign bytes at four different depths: `after` inside the compressed
    // stream, `junk` behind the stream but within its chunk, `idat` in further chunks, and `tail`
    // behind the end of the file.
    QByteArray rows;
    // Each row is a filter byte of zero, meaning unfiltered, and 64 pixels of four bytes: 1 + 256
    // = 257 bytes, and 64 * 257 = 16448 for the image.
    for (int y = 0; y < 64; ++y)
        rows += '\0' + QByteArray("\x10\x20\x30\xff", 4).repeated(64);
    // The two sizes and five more bytes make up the 13 of IHDR. The explicit 5 keeps the trailing
    // zero bytes, which would otherwise end the string early.
    QByteArray ihdr = be32(64) + be32(64) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // pngChunk() computes the checksum over the extra bytes as well, so the chunk is well-formed
    // and a reader has to notice the surplus by itself.
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
        + pngChunk("IDAT", qCompress(rows + after, 9).mid(4) + junk);
    for (const QByteArray &data : idat)
        png += pngChunk("IDAT", data);
    return png + pngChunk("IEND", {}) + tail;
}

// Builds an uploadable model from its elements. The two defaults give the plain accepted form, so
// that a row in uploads_data() shows just what it changes.
QByteArray model(const QJsonArray &elements, bool boxUv = true, const QJsonArray &outliner = {})
{
    QJsonObject root { { QStringLiteral("meta"),
                           QJsonObject { { QStringLiteral("box_uv"), boxUv } } },
        { QStringLiteral("elements"), elements } };
    // Left out when empty, so that the models without groups carry no such key rather than an
    // empty list.
    if (!outliner.isEmpty())
        root.insert(QStringLiteral("outliner"), outliner);
    // Indented output; where deep nesting would make that large, the caller compacts it again.
    return QJsonDocument(root).toJson();
}

// A whole request as bytes, to be written to a socket when the test chooses. It asks the server to
// close afterwards, which sendAtOnce() relies on to know where an answer ends.
QByteArray rawPost(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends every request on a connection of its own at once; the answers in the same order.
QList<QByteArray> sendAtOnce(quint16 port, const QList<QByteArray> &requests)
{
    // Sockets cannot be copied, and QList needs elements that can, hence a vector of owning
    // pointers.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // All connections are started before the first is waited for, so that they open side by side
    // instead of one after the other.
    for (int i = 0; i < requests.size(); ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        sockets.push_back(std::move(socket));
    }
    // A socket that fails to connect is passed over but keeps its place, and its answer is empty,
    // so answers and requests still line up by index.
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i]->waitForConnected(5000)) {
            sockets[i]->write(requests[static_cast<int>(i)]);
            sockets[i]->waitForBytesWritten(5000);
        }
    }
    QList<QByteArray> answers;
    for (const auto &socket : sockets) {
        // Reads until the server closes the connection or sends nothing for 30 seconds. A request
        // that left the connection open would make this wait out the time it is kept alive.
        while (socket->state() == QAbstractSocket::ConnectedState
            && socket->waitForReadyRead(30000)) { }
        answers << socket->readAll();
    }
    return answers;
}

// One answer off a raw connection: its head, then as many body bytes as it announces.
QByteArray readAnswer(QTcpSocket &socket)
{
    // Stops at the announced length and not at the end of the connection, so it also works on one
    // that is kept alive. Send the next request after this has returned: the loop for the head
    // takes whatever has arrived, a following answer included.
    QByteArray answer;
    int headEnd = -1;
    while ((headEnd = answer.indexOf("\r\n\r\n")) < 0) {
        // Bytes already buffered are taken first, as waitForReadyRead() waits for new ones and
        // would time out on an answer that is complete. On a time-out the caller gets what there
        // is, perhaps nothing.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(10000))
            return answer;
        answer += socket.readAll();
    }
    static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"),
        QRegularExpression::CaseInsensitiveOption);
    // The two bytes more than headEnd are the line break that ends the last header line; the
    // pattern needs it when Content-Length comes last.
    const QRegularExpressionMatch match =
        length.match(QString::fromLatin1(answer.left(headEnd + 2)));
    // With the head ending at 100 and a length of 50, the answer is 100 + 4 + 50 = 154 bytes.
    // Without a length the body counts as empty.
    const int total = headEnd + 4 + (match.hasMatch() ? match.captured(1).toInt() : 0);
    while (answer.size() < total) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(10000))
            break;
        answer += socket.read(total - answer.size());
    }
    return answer;
}

// A connection from `source` (any address of the loopback network), not yet sending.
std::unique_ptr<QTcpSocket> connectFrom(quint16 port, const QString &source = {})
{
    // The socket comes back even when it did not connect; its state tells, and a caller that cares
    // has to look.
    auto socket = std::make_unique<QTcpSocket>();
    if (!source.isEmpty())
        socket->bind(QHostAddress(source));
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    socket->waitForConnected(5000);
    return socket;
}

// Sends one request on a connection of its own and reads its answer.
QByteArray exchange(quint16 port, const QByteArray &request, const QString &source = {})
{
    // An empty result means that there was no connection, which then fails the caller's check for
    // a status line.
    const auto socket = connectFrom(port, source);
    if (socket->state() != QAbstractSocket::ConnectedState)
        return {};
    socket->write(request);
    socket->waitForBytesWritten(5000);
    return readAnswer(*socket);
}

// Extra headers must each end in a line break of their own, since the blank line that ends the
// head is appended directly behind them.
QByteArray get(const QByteArray &path, const QByteArray &headers = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Counts a process's threads from Linux's /proc; -1 when the process is gone or the line is not
// there.
int threadsOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The label is eight characters long, so from "Threads:\t12" what remains is a tab and 12,
        // and trimming removes the tab.
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// The login as raw bytes, for tests that send several at once; TestServer::login() waits for its
// answer and could not. Going through QJsonDocument escapes the name and password properly.
QByteArray loginRequest(const QString &name, const QString &password)
{
    return rawPost("/auth/login",
        QJsonDocument(QJsonObject { { QStringLiteral("username"), name },
                          { QStringLiteral("password"), password } })
            .toJson(QJsonDocument::Compact));
}

// The digits follow the nine characters of "HTTP/1.1 ". An empty answer gives an empty status,
// which equals no expected one.
QByteArray statusOf(const QByteArray &answer)
{
    return answer.mid(9, 3);
}

// Holds the store still: SQLite's write lock, or PostgreSQL's tables locked against readers
// too, until it is destroyed.
class StoreStall
{
public:
    // A connection string that is not empty selects PostgreSQL, otherwise the file is opened as
    // SQLite. Failure is not reported here but by held(), which a test must check before it draws
    // conclusions from the stall.
    StoreStall(const QString &sqliteFile, const QString &postgres)
    {
        if (!postgres.isEmpty()) {
            m_postgres = PQconnectdb(postgres.toUtf8().constData());
            // A table lock lasts as long as its transaction, so one has to be open; outside of it
            // LOCK TABLE is an error.
            PGresult *begin = PQexec(m_postgres, "BEGIN");
            PQclear(begin);
            // This mode conflicts with every other one, the one plain SELECT takes included, so
            // readers wait as well as writers.
            PGresult *lock = PQexec(m_postgres,
                "LOCK TABLE sessions, login_failures, accounts IN ACCESS EXCLUSIVE MODE");
            m_held = PQresultStatus(lock) == PGRES_COMMAND_OK;
            PQclear(lock);
        } else if (sqlite3_open(sqliteFile.toUtf8().constData(), &m_sqlite) == SQLITE_OK) {
            // IMMEDIATE takes the write lock at once instead of at the first write, so the stall
            // is in force when the constructor returns.
            m_held =
                sqlite3_exec(m_sqlite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    // Rolling back leaves the store as it was, since nothing was written, and lets the waiting
    // server go on. Closing the connection would release the locks too.
    ~StoreStall()
    {
        if (m_postgres) {
            PQclear(PQexec(m_postgres, "ROLLBACK"));
            PQfinish(m_postgres);
        }
        if (m_sqlite) {
            sqlite3_exec(m_sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_sqlite);
        }
    }
    // A copy would roll back and close the same connection a second time.
    StoreStall(const StoreStall &) = delete;
    StoreStall &operator=(const StoreStall &) = delete;
    bool held() const { return m_held; }

private:
    // At most one of these two is set, and the destructor goes by which one.
    PGconn *m_postgres = nullptr;
    sqlite3 *m_sqlite = nullptr;
    bool m_held = false;
};

// A box given by two corners, enough for an element to be accepted. Tests add a type or a uuid to
// a copy where they need one.
QJsonObject cube()
{
    return QJsonObject { { QStringLiteral("from"), QJsonArray { 0, 0, 0 } },
        { QStringLiteral("to"), QJsonArray { 8, 8, 8 } } };
}

}

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data before
// its test to supply the rows. The order matters here: later tests find the server as earlier ones
// left it, and https() has to stay at the end.
class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void manifestAndJars();
    void registerAndLogin();
    void badRegistrations_data();
    void badRegistrations();
    void sessions();
    void rename();
    void uploads_data();
    void uploads();
    void skinsKeepOnlyTheirPixels_data();
    void skinsKeepOnlyTheirPixels();
    void fetchNeverLeavesTheStore_data();
    void fetchNeverLeavesTheStore();
    void uploadsRevalidated();
    void runtimeStandIn();
    void accountsSurviveRestart();
    void earlierDataFolder();
    void previousLayout();
    void sharedStore();
    void loginThrottle();
    void addressThrottle();
    void sessionLimits();
    void requestLog();
    void healthAndMetrics();
    void slowClients();
    void gracefulStop();
    void hashingIsBounded();
    void requestHeads_data();
    void requestHeads();
    void keepAliveSaysWhatItDoes();
    void encodedBodiesRefused_data();
    void encodedBodiesRefused();
    void slotsPerAddress();
    void idleConnectionsGoFirst();
    void threadsEndAfterBurst();
    void guessesAtOnceAreAllCounted();
    void registrationsPerAddress();
    void loginsKeepTheirShareOfHashing();
    void namesFoldOneWay();
    void databaseRestartIsNoLogout();
    void stalledStoreLeavesContentAlone();
    void healthTakesNoTimeOnLargeStores();
    void storeFromBeforeFoldedNames();
    // Last: the server stays on HTTPS.
    void https();

private:
    // The value of one line of the metrics page, its name given with the labels; -1 when there is
    // no such line.
    double metric(const QByteArray &name);
    // Starts the shared server and sets the addresses the helpers use. The one before must have
    // been stopped, as m_server runs one process at a time. Extra options replace the suite's
    // defaults.
    bool startServer(const QStringList &extra = {}, const QString &store = QStringLiteral("data"));
    // The options that put a server's accounts in the store of this name.
    QStringList storeOptions(const QString &store);
    bool startSecond(
        QProcess *process, const QString &store, QString *base, const QStringList &extra = {});
    // Asks the shared server to end and requires a normal exit with code 0, so that a restart also
    // checks the shutdown. A failed check returns from here, not from the caller.
    void stopServer();
    // Sends one request and waits for its answer while the event loop runs. A path starting with
    // "http" is taken as a full URL, which is how the operations port is reached.
    Answer request(const QByteArray &method,
        const QString &path,
        const QByteArray &body = {},
        const QByteArray &token = {},
        const QByteArray &contentType = "application/json");
    // Returns the session the server answers with, or an empty object for a status other than 200,
    // so callers can test isEmpty().
    QJsonObject registerUser(
        const QString &name, const QString &password = QStringLiteral("password1"));
    Answer login(const QString &name, const QString &password = QStringLiteral("password1"));
    // The status of a session check. A session without a token sends no Authorization header at
    // all.
    int validate(const QJsonObject &session);

    // Holds the content, the stores and the certificate. As the first member it is destroyed last,
    // after the server process that works in it.
    QTemporaryDir m_dir;
    QProcess m_server;
    // Goes in front of relative paths in request(). sharedStore() points it at another instance
    // for a while.
    QString m_base;
    // The operations listener's address, used for health and metrics.
    QString m_operations;
    // The port out of m_base, for the raw sockets. It stays with the shared server even while
    // sharedStore() changes m_base.
    quint16 m_port = 0;
    // What the shared server has written to its error output since the last startServer(), which
    // empties it.
    QByteArray m_log;
    // Null means that the suite runs on SQLite; many branches go by that.
    std::unique_ptr<PostgresInstance> m_postgres;
    // Connection strings by store name, kept so that a restart on the same name finds the same
    // database again.
    QMap<QString, QString> m_databases;
    // The bytes both jars begin with; each adds its version id, so their digests differ.
    QByteArray m_jar;
    QNetworkAccessManager m_net;
};

// Cheaper password hashes keep the suite quick, except where their cost is the point; the
// operations port is a free one, as servers of other tests may run at the same time.
QStringList defaultOptions(const QStringList &extra)
{
    // A default is added just where the test does not set that option itself, so the server is not
    // given it twice.
    QStringList options;
    if (!extra.contains(QStringLiteral("--hash-memory")))
        options << QStringLiteral("--hash-memory") << QStringLiteral("8");
    // Port 0 lets the system choose; readAddresses() learns the result from the server's output.
    if (!extra.contains(QStringLiteral("--operations-listen")))
        options << QStringLiteral("--operations-listen") << QStringLiteral("127.0.0.1:0");
    // Every account of the suite comes from one address.
    if (!extra.contains(QStringLiteral("--address-registrations")))
        options << QStringLiteral("--address-registrations") << QStringLiteral("100000");
    return options;
}

// The addresses a starting server prints first: where it listens, its public address, and
// its operations listener's.
bool readAddresses(QProcess *process, QString *base, QString *operations)
{
    QByteArray lines[3];
    // A whole line is waited for, up to 10 seconds for each piece of output, so a server that
    // exits or hangs at start gives false and does not block the suite.
    for (QByteArray &line : lines) {
        while (!process->canReadLine()) {
            if (!process->waitForReadyRead(10000))
                return false;
        }
        line = process->readLine().trimmed();
    }
    if (!lines[0].startsWith("Listening on ") || !lines[2].startsWith("Operations on "))
        return false;
    *base = QString::fromUtf8(lines[0].mid(13));
    *operations = QString::fromUtf8(lines[2].mid(14));
    return true;
}

QStringList TestServer::storeOptions(const QString &store)
{
    // The data folder is passed with PostgreSQL as well, where it comes in addition to the
    // database.
    QStringList options { QStringLiteral("--data"), m_dir.filePath(store) };
    if (!m_postgres)
        return options;
    // Creates the database on first use. A test that wants a special one puts it into the map
    // beforehand, as namesFoldOneWay() does, and it is then taken as it is.
    if (!m_databases.contains(store)) {
        QString error;
        m_databases.insert(store, m_postgres->createDatabase(store, &error));
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
    }
    return options + QStringList { QStringLiteral("--database"), m_databases.value(store) };
}

bool TestServer::startServer(const QStringList &extra, const QString &store)
{
    // The program's path comes from the build as a macro, so the suite runs the server built along
    // with it.
    m_server.setProgram(QStringLiteral(TARNWICK_SERVER_BIN));
    m_server.setArguments(QStringList { QStringLiteral("--port"),
                              QStringLiteral("0"),
                              QStringLiteral("--content"),
                              m_dir.filePath(QStringLiteral("content")) }
        + storeOptions(store) + defaultOptions(extra) + extra);
    // Cleared before the start, so that requestLog() finds lines of the current server alone.
    m_log.clear();
    m_server.start();
    // The addresses are printed by the server itself, so once they are read it has got as far as
    // listening and requests can follow without a pause.
    if (!m_server.waitForStarted() || !readAddresses(&m_server, &m_base, &m_operations))
        return false;
    m_port = static_cast<quint16>(QUrl(m_base).port());
    return true;
}

// Another instance on the same store, as behind a load balancer.
bool TestServer::startSecond(
    QProcess *process, const QString &store, QString *base, const QStringList &extra)
{
    process->setProgram(QStringLiteral(TARNWICK_SERVER_BIN));
    process->setArguments(QStringList { QStringLiteral("--port"),
                              QStringLiteral("0"),
                              QStringLiteral("--content"),
                              m_dir.filePath(QStringLiteral("content")) }
        + storeOptions(store) + defaultOptions(extra) + extra);
    // The error output goes straight to the test's own and not into m_log. Standard output must
    // stay a pipe, as readAddresses() reads from it.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    // Read because readAddresses() supplies it, then dropped: the tests ask the first instance for
    // metrics.
    QString operations;
    return process->waitForStarted() && readAddresses(process, base, &operations);
}

void TestServer::stopServer()
{
    // On Unix this sends SIGTERM, the signal whose handling gracefulStop() looks at more closely.
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(10000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
}

void TestServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Without this setting, or with another value, m_postgres stays null and the servers keep
    // their accounts in SQLite files.
    if (qgetenv("TARNWICK_SERVER_STORE") == "postgresql") {
        // Skipping in initTestCase() skips the whole suite, so a machine without PostgreSQL
        // reports no failures.
        if (!PostgresInstance::available())
            QSKIP("PostgreSQL is not installed");
        m_postgres = std::make_unique<PostgresInstance>();
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
    }
    // The server's log is kept for the checks and still shown.
    connect(&m_server, &QProcess::readyReadStandardError, this, [this] {
        // This runs from the event loop, so the log grows while a test waits there. Straight after
        // an answer the line for it may still be on its way.
        const QByteArray text = m_server.readAllStandardError();
        m_log += text;
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    });
    QDir content(m_dir.filePath(QStringLiteral("content")));
    QVERIFY(content.mkpath(QStringLiteral("versions")));
    QVERIFY(content.mkpath(QStringLiteral("runtime")));
    // Large enough that a jar does not fit into one small read, and easy to compare.
    m_jar = QByteArray(300000, 'j');
    for (const char *id : { "1.0", "1.1" }) {
        QFile jar(content.filePath(QStringLiteral("versions/%1.jar").arg(QLatin1String(id))));
        QVERIFY(jar.open(QIODevice::WriteOnly));
        jar.write(m_jar + id);
    }
    QFile config(content.filePath(QStringLiteral("content.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The id "missing" is listed on purpose without a jar, for manifestAndJars() to find it left
    // out.
    config.write(
        R"({"versions": [{"id": "1.0", "released": "2026-01-01"}, {"id": "missing"}, {"id": "1.1"}],
                     "news": [{"title": "Hello", "date": "2026-12-01", "body": "First <b>news</b>"}]})");
    // Closing writes out what is still buffered; the server, another process, would otherwise see
    // an incomplete file.
    config.close();
    // runtimeStandIn() expects this very name back in the redirect and in the checksum file, plus
    // sign included.
    QFile runtime(content.filePath(QStringLiteral("runtime/jdk-11.0.25+9-jre.tar.gz")));
    QVERIFY(runtime.open(QIODevice::WriteOnly));
    runtime.write("not really an archive");
    runtime.close();
    // Comes after the content is written, so that the server finds it complete from its start.
    QVERIFY(startServer());
}

void TestServer::cleanupTestCase()
{
    // The server may not be running, for instance when a start failed, and stopServer() would then
    // fail on waiting for it.
    if (m_server.state() != QProcess::NotRunning)
        stopServer();
    // The database goes after the server that uses it, so the server can end in good order.
    if (m_postgres)
        m_postgres->stop();
}

Answer TestServer::request(const QByteArray &method,
    const QString &path,
    const QByteArray &body,
    const QByteArray &token,
    const QByteArray &contentType)
{
    QNetworkRequest req(QUrl(path.startsWith(QLatin1String("http")) ? path : m_base + path));
    // Redirects are reported and not followed, as runtimeStandIn() checks the redirect itself.
    req.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // An empty token means no header, which is how the tests ask without being logged in.
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = m_net.sendCustomRequest(req, method, body);
    // A loop of its own makes the call look synchronous while the rest still runs: the server's
    // log is collected and timers fire. There is no time limit here; the test goes on when the
    // reply finishes, in success or failure.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // The attribute is missing when no HTTP answer came, and then converts to 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    answer.retryAfter = reply->rawHeader("Retry-After");
    // Everything needed has been copied by now; the reply itself is deleted when control is back
    // in an event loop.
    reply->deleteLater();
    return answer;
}

// Builds the body through QJsonDocument, so a name or password with quotes or letters outside
// ASCII arrives as it is.
QJsonObject TestServer::registerUser(const QString &name, const QString &password)
{
    const QByteArray body = QJsonDocument(
        QJsonObject { { QStringLiteral("username"), name },
            { QStringLiteral("password"),
                password } }).toJson(QJsonDocument::Compact);
    const Answer answer = request("POST", QStringLiteral("/auth/register"), body);
    return answer.status == 200 ? answer.json() : QJsonObject();
}

// Returns the whole answer and not just the session, as the throttling tests need the status and
// the waiting time.
Answer TestServer::login(const QString &name, const QString &password)
{
    const QByteArray body = QJsonDocument(
        QJsonObject { { QStringLiteral("username"), name },
            { QStringLiteral("password"),
                password } }).toJson(QJsonDocument::Compact);
    return request("POST", QStringLiteral("/auth/login"), body);
}

int TestServer::validate(const QJsonObject &session)
{
    return request("GET",
        QStringLiteral("/auth/validate"),
        {},
        session.value(QLatin1String("token")).toString().toLatin1())
        .status;
}

// Follows the manifest as a client would: takes each version's address from it, fetches the jar
// and checks it against the digest stated there.
void TestServer::manifestAndJars()
{
    const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.status, 200);
    const QJsonObject doc = manifest.json();
    const QJsonArray versions = doc.value(QLatin1String("versions")).toArray();
    // Listed order, and a listed version without a jar is left out.
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions[0].toObject().value(QLatin1String("id")).toString(), QStringLiteral("1.0"));
    QCOMPARE(versions[0].toObject().value(QLatin1String("released")).toString(),
        QStringLiteral("2026-01-01"));
    QCOMPARE(versions[1].toObject().value(QLatin1String("id")).toString(), QStringLiteral("1.1"));
    QCOMPARE(doc.value(QLatin1String("news")).toArray().size(), 1);

    for (const QJsonValue &value : versions) {
        const QJsonObject version = value.toObject();
        const QUrl url(version.value(QLatin1String("url")).toString());
        // The manifest gives full addresses; the path alone is used, so that the jar is fetched
        // through m_base.
        const Answer jar = request("GET", url.path());
        QCOMPARE(jar.status, 200);
        QCOMPARE(jar.body, m_jar + version.value(QLatin1String("id")).toString().toLatin1());
        // Hashes the bytes received, so it would catch a digest made from another file as well as
        // a damaged transfer.
        QCOMPARE(Sha256::hex(jar.body), version.value(QLatin1String("sha256")).toString());
    }
    QCOMPARE(request("GET", QStringLiteral("/versions/missing.jar")).status, 404);
}

// Covers one account from registration to login, with the answers for a wrong password, an unknown
// name and a name already in use.
void TestServer::registerAndLogin()
{
    const QJsonObject session = registerUser(QStringLiteral("Ann_1"));
    QCOMPARE(session.value(QLatin1String("username")).toString(), QStringLiteral("Ann_1"));
    QVERIFY(!session.value(QLatin1String("uuid")).toString().isEmpty());
    QCOMPARE(session.value(QLatin1String("token")).toString().size(), 64);

    const QByteArray good = R"({"username":"Ann_1","password":"password1"})";
    const Answer login = request("POST", QStringLiteral("/auth/login"), good);
    QCOMPARE(login.status, 200);
    QCOMPARE(login.json().value(QLatin1String("uuid")), session.value(QLatin1String("uuid")));
    // Each login is a session of its own.
    QVERIFY(login.json().value(QLatin1String("token")) != session.value(QLatin1String("token")));

    const Answer wrong = request(
        "POST", QStringLiteral("/auth/login"), R"({"username":"Ann_1","password":"password2"})");
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.json().value(QLatin1String("error")).toString(),
        QStringLiteral("Wrong username or password"));
    const Answer unknown = request(
        "POST", QStringLiteral("/auth/login"), R"({"username":"Nobody","password":"password1"})");
    QCOMPARE(unknown.status, 401);
    // The body is the same, byte for byte, as for a wrong password, so the answer does not give
    // away which names exist.
    QCOMPARE(unknown.body, wrong.body);

    // Differs from the registered name in letter case alone and still counts as taken.
    const Answer taken = request(
        "POST", QStringLiteral("/auth/register"), R"({"username":"ann_1","password":"password1"})");
    QCOMPARE(taken.status, 409);
    QCOMPARE(taken.json().value(QLatin1String("error")).toString(),
        QStringLiteral("That username is already taken"));
}

// The second column is the number of entries expected in "reasons". It is 0 where the body cannot
// be read as a registration, as there is then no name or password to find fault with.
void TestServer::badRegistrations_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("reasons");
    QTest::newRow("not json") << QByteArray("username=a") << 0;
    QTest::newRow("password missing") << QByteArray(R"({"username":"Bob_2"})") << 0;
    QTest::newRow("short name") << QByteArray(R"({"username":"ab","password":"password1"})") << 1;
    // Seventeen letters, all of them allowed ones, so the length is the one thing wrong.
    QTest::newRow("long name") << QByteArray(
        R"({"username":"abcdefghijklmnopq","password":"password1"})")
                               << 1;
    QTest::newRow("bad characters")
        << QByteArray(R"({"username":"bob/../x","password":"password1"})") << 1;
    QTest::newRow("short password")
        << QByteArray(R"({"username":"Bob_2","password":"short"})") << 1;
    // Name and password are both judged before the answer, so a user learns of the two faults at
    // once.
    QTest::newRow("both") << QByteArray(R"({"username":"b b","password":"short"})") << 2;
}

void TestServer::badRegistrations()
{
    QFETCH(QByteArray, body);
    QFETCH(int, reasons);
    const Answer answer = request("POST", QStringLiteral("/auth/register"), body);
    QCOMPARE(answer.status, 400);
    // The error text is there in any case, also where the list of reasons is empty.
    QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
    QCOMPARE(answer.json().value(QLatin1String("reasons")).toArray().size(), reasons);
}

void TestServer::sessions()
{
    const QByteArray token =
        registerUser(QStringLiteral("Cara")).value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!token.isEmpty());
    const Answer valid = request("GET", QStringLiteral("/auth/validate"), {}, token);
    QCOMPARE(valid.status, 200);
    QCOMPARE(valid.json().value(QLatin1String("username")).toString(), QStringLiteral("Cara"));
    QCOMPARE(request("GET", QStringLiteral("/auth/validate")).status, 401);
    // A token the server did not issue is answered like none at all.
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, "0123").status, 401);

    QCOMPARE(request("POST", QStringLiteral("/auth/logout"), {}, token).status, 200);
    // The same token as a moment ago: logging out ends the session on the server and does not rely
    // on the client forgetting it.
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, token).status, 401);
}

void TestServer::rename()
{
    const QJsonObject session = registerUser(QStringLiteral("Dana"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    // Makes the name that the second rename below collides with, there written in capitals.
    registerUser(QStringLiteral("Eve_1"));

    QCOMPARE(request("POST", QStringLiteral("/auth/rename"), R"({"username":"Dina"})").status, 401);
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), R"({"username":"EVE_1"})", token).status,
        409);
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), R"({"username":"no"})", token).status, 400);
    // The body is spread over several lines, so that the reading of it does not depend on compact
    // JSON.
    QCOMPARE(
        request("POST", QStringLiteral("/auth/rename"), "{\n    \"username\": \"Dina\"\n}\n", token)
            .status,
        200);

    // The session stays valid and follows the new name; the uuid never changes.
    const Answer valid = request("GET", QStringLiteral("/auth/validate"), {}, token);
    QCOMPARE(valid.json().value(QLatin1String("username")).toString(), QStringLiteral("Dina"));
    QCOMPARE(valid.json().value(QLatin1String("uuid")), session.value(QLatin1String("uuid")));
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Dina","password":"password1"})")
            .status,
        200);
    // The old name is given up with the rename and opens no account any more.
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Dana","password":"password1"})")
            .status,
        401);
}

// Rows for both upload kinds: the endpoint, what is sent, the status, and how many reasons a
// refusal lists.
void TestServer::uploads_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reasons");
    const QString skin = QStringLiteral("/skins/upload");
    const QString models = QStringLiteral("/models/upload");
    QTest::newRow("skin 64") << skin << pngOfSize(64, 64) << 200 << 0;
    QTest::newRow("skin 128") << skin << pngOfSize(128, 128) << 200 << 0;
    QTest::newRow("skin 64x32") << skin << pngOfSize(64, 32) << 400 << 1;
    QTest::newRow("skin not png") << skin << QByteArray("GIF89a......................") << 400 << 1;
    // Cuts off the 12 bytes of the end chunk and 18 more before it, so the part in front is
    // damaged as well.
    QTest::newRow("skin truncated") << skin << pngOfSize(64, 64).chopped(30) << 400 << 1;
    // Twelve bytes are just the end chunk: the image data is complete and the end missing.
    QTest::newRow("skin without end") << skin << pngOfSize(64, 64).chopped(12) << 400 << 1;
    QTest::newRow("skin bad crc") << skin << pngWithBadCrc() << 400 << 1;
    // The header promises 64 rows while the data holds 32, so a check of the header alone would
    // let it pass.
    QTest::newRow("skin rows missing") << skin << pngClaimingHeight(32, 64) << 400 << 1;
    // A width of 64 and a height of 2^30 at four bytes a pixel would come to 256 GiB, so the size
    // must be judged before memory is set aside.
    QTest::newRow("skin huge claim") << skin << pngClaimingHeight(64, 1u << 30) << 400 << 1;
    QTest::newRow("skin text bomb") << skin << pngWithTextBomb() << 400 << 1;
    QTest::newRow("model") << models << model({ cube(), cube(), cube() }) << 200 << 0;
    QTest::newRow("model per-face uv") << models << model({ cube() }, false) << 400 << 1;
    QTest::newRow("model not json") << models << QByteArray("{elements") << 400 << 1;
    // Stands next to a good cube in the row below: one element of the wrong type refuses the whole
    // model.
    QJsonObject mesh = cube();
    mesh.insert(QStringLiteral("type"), QStringLiteral("mesh"));
    QTest::newRow("model with mesh") << models << model({ cube(), mesh }) << 400 << 1;
    QTest::newRow("model bad cube")
        << models << model({ QJsonObject { { QStringLiteral("from"), 1 } } }) << 400 << 1;
    // 513 good cubes, so nothing but their number can be the reason.
    QJsonArray many;
    for (int i = 0; i < 513; ++i)
        many.append(cube());
    QTest::newRow("model too many cubes") << models << model(many) << 400 << 1;
    // References in the outliner go by uuid, so the cube needs one to be pointed at.
    QJsonObject named = cube();
    named.insert(QStringLiteral("uuid"), QStringLiteral("c1"));
    // 2048 references to the one cube. Two such groups make 4096, which is accepted; one more
    // makes 4097, which is not.
    QJsonArray half;
    for (int i = 0; i < 2048; ++i)
        half.append(QStringLiteral("c1"));
    const QJsonObject group { { QStringLiteral("children"), half } };
    QTest::newRow("model 4096 cube references")
        << models << model({ named }, true, { group, group }) << 200 << 0;
    QTest::newRow("model too many cube references")
        << models << model({ named }, true, { group, group, QStringLiteral("c1") }) << 400 << 1;
    // The same count of entries as in the row before, but the last names no cube and so does not
    // add to the references.
    QTest::newRow("model references to no cube")
        << models << model({ named }, true, { group, group, QStringLiteral("none") }) << 200 << 0;
    // Counted however deep the groups nest, as the launcher draws them at any depth.
    auto compact = [](const QByteArray &json) {
        // Indentation would grow with each level. Wrapping 300 times adds 600 levels, at four
        // spaces 2400 for a line, and with 2049 references that is about 4.9 MB of blanks.
        return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
    };
    auto nested = [](const QJsonValue &inner, int depth) {
        // Wraps the node in a group as often as told: a depth of 2 gives a group in a group around
        // `inner`.
        QJsonValue node = inner;
        for (int i = 0; i < depth; ++i)
            node = QJsonObject { { QStringLiteral("children"), QJsonArray { node } } };
        return node;
    };
    // 2049 references, which with the 2048 of the plain group beside it come to 4097.
    QJsonArray over = half;
    over.append(QStringLiteral("c1"));
    QTest::newRow("model too many references nested deep")
        << models
        << compact(model({ named },
               true,
               { group, nested(QJsonObject { { QStringLiteral("children"), over } }, 300) }))
        << 400 << 1;
    QTest::newRow("model references nested deep")
        << models << compact(model({ named }, true, { group, nested(group, 300) })) << 200 << 0;
}

void TestServer::uploads()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, reasons);
    // Each row gets an account of its own. The rows share one server, and the 404 below holds just
    // for an account that has not uploaded yet.
    static int counter = 0;
    const QJsonObject session = registerUser(QStringLiteral("Up_%1").arg(++counter));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const QString uuid = session.value(QLatin1String("uuid")).toString();
    const bool skin = endpoint.startsWith(QLatin1String("/skins"));
    const QString fetchPath = skin ? QStringLiteral("/skins/%1.png").arg(uuid)
                                   : QStringLiteral("/models/%1.json").arg(uuid);
    const QByteArray type = skin ? "image/png" : "application/json";

    QCOMPARE(request("GET", fetchPath).status, 404);
    // The same body without a token: who is asking is settled before the content, so bad bodies
    // get 401 here too.
    QCOMPARE(request("POST", endpoint, body, {}, type).status, 401);

    const Answer answer = request("POST", endpoint, body, token, type);
    QCOMPARE(answer.status, status);
    // An accepted upload has no such list, which reads as an array of size 0.
    QCOMPARE(answer.json().value(QLatin1String("reasons")).toArray().size(), reasons);
    const Answer fetched = request("GET", fetchPath);
    if (status == 200) {
        QCOMPARE(fetched.status, 200);
        // A skin comes back as its pixels, a model as it went up.
        if (skin)
            QCOMPARE(imageOf(fetched.body), imageOf(body));
        else
            QCOMPARE(fetched.body, body);
    } else {
        QVERIFY(!answer.json().value(QLatin1String("error")).toString().isEmpty());
        // A refused upload leaves nothing behind that could be fetched.
        QCOMPARE(fetched.status, 404);
    }
}

void TestServer::skinsKeepOnlyTheirPixels_data()
{
    QTest::addColumn<QByteArray>("png");
    // Text and an archive's leading bytes, both easy to find again in what the server gives out.
    const QByteArray payload = "<html><script>alert(1)</script></html>PK\x03\x04";
    QTest::newRow("plain") << handMadePng();
    // 64 MiB more than the image, on the wire in a few dozen KiB.
    QTest::newRow("image data inflating far beyond the image")
        << handMadePng(QByteArray(64 * 1024 * 1024, '\0'));
    // Lies in the same chunk as the image but behind the end of its compressed stream.
    QTest::newRow("junk after the image data") << handMadePng({}, {}, {}, payload);
    // A complete compressed stream in a chunk of its own, with a correct checksum, which a decoder
    // has no use for once the image is finished.
    QTest::newRow("a second image data chunk") << handMadePng({}, { qCompress(payload).mid(4) });
    QTest::newRow("a page and an archive after the end") << handMadePng({}, {}, payload);
}

// Whatever a skin file carries besides its image stays with the server: what is served is
// a new file made from the pixels alone.
void TestServer::skinsKeepOnlyTheirPixels()
{
    QFETCH(QByteArray, png);
    static int counter = 0;
    const QJsonObject session = registerUser(QStringLiteral("Px_%1").arg(++counter));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const Answer answer = request("POST", QStringLiteral("/skins/upload"), png, token, "image/png");
    QCOMPARE(answer.status, 200);
    const QString path =
        QStringLiteral("/skins/%1.png").arg(session.value(QLatin1String("uuid")).toString());
    // Sent directly and not through request(), as an Answer does not carry the headers checked
    // below.
    QNetworkRequest req(QUrl(m_base + path));
    QNetworkReply *reply = m_net.get(req);
    // The reply cannot finish before the event loop runs, which is in wait(), so the spy does not
    // miss the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait());
    // Deletion waits for the event loop, so the reply may still be read in the lines that follow.
    reply->deleteLater();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // This header tells a browser to keep to the stated type and not to guess one from the
    // content.
    QCOMPARE(reply->rawHeader("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(
        reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/png"));
    const QByteArray served = reply->readAll();

    // The colour handMadePng() writes, so the pixels are compared with known values and not with
    // another decoding of the upload.
    QImage expected(64, 64, QImage::Format_ARGB32);
    expected.fill(qRgba(0x10, 0x20, 0x30, 0xff));
    QCOMPARE(imageOf(served), expected);
    // 64 * 64 * 4 = 16384 bytes are the bare pixels. The file must not exceed that, so the 64 MiB
    // of the second row cannot have come along in any form.
    QVERIFY2(served.size() <= 64 * 64 * 4, qPrintable(QString::number(served.size())));
    QCOMPARE(served.count("IDAT"), 1);
    // The last bytes are the end chunk itself, so nothing follows it.
    QVERIFY(served.endsWith(pngChunk("IEND", {})));
    QVERIFY(!served.contains("<html") && !served.contains("PK\x03\x04"));
}

void TestServer::fetchNeverLeavesTheStore_data()
{
    QTest::addColumn<QString>("path");
    // Decoded, %2F is a slash and %00 a zero byte: the path leads up to accounts.db, and the zero
    // would cut off ".png" where a name is handled as a C string.
    QTest::newRow("dot dot") << "/skins/..%2Faccounts.db%00.png";
    QTest::newRow("encoded slash") << "/models/..%2F..%2Fcontent%2Fcontent.json";
    QTest::newRow("not a uuid") << "/skins/accounts.png";
}

void TestServer::fetchNeverLeavesTheStore()
{
    QFETCH(QString, path);
    const Answer answer = request("GET", path);
    QCOMPARE(answer.status, 404);
    // An SQLite file begins with this word, and content.json contains the one below, so either
    // would show that the file had been sent.
    QVERIFY(!answer.body.contains("SQLite"));
    QVERIFY(!answer.body.contains("versions"));
}

// A fetched upload carries its digest as ETag and is asked for again each time; the same
// digest gets 304 and no body, a new upload a new ETag.
void TestServer::uploadsRevalidated()
{
    const QJsonObject session = registerUser(QStringLiteral("Etag_1"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const QString path =
        QStringLiteral("/skins/%1.png").arg(session.value(QLatin1String("uuid")).toString());
    // Returns status, tag, caching rule and body together. The reply is marked for deletion first
    // but lives on until an event loop runs, so reading it for the tuple is fine.
    const auto fetch = [&](const QByteArray &ifNoneMatch) {
        QNetworkRequest req(QUrl(m_base + path));
        if (!ifNoneMatch.isEmpty())
            req.setRawHeader("If-None-Match", ifNoneMatch);
        QNetworkReply *reply = m_net.get(req);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return std::tuple { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("ETag"),
            reply->rawHeader("Cache-Control"),
            reply->readAll() };
    };
    const QByteArray first = pngOfSize(64, 64);
    QCOMPARE(
        request("POST", QStringLiteral("/skins/upload"), first, token, "image/png").status, 200);
    const auto [status, etag, cache, body] = fetch({});
    QCOMPARE(status, 200);
    // Stored as its pixels: the tag names the bytes served.
    QCOMPARE(imageOf(body), imageOf(first));
    // The tag is the digest in quotes, as HTTP writes a strong tag. It must fit the bytes served,
    // not those uploaded, which differ.
    QCOMPARE(etag, '"' + Sha256::hex(body).toLatin1() + '"');
    // Despite its name this allows a copy to be kept, but has it checked with the server before
    // each use.
    QCOMPARE(cache, QByteArray("no-cache"));

    // Ways in which a client may name a copy it has: the tag itself, its weak form, a list in
    // which it comes second, and the star for whatever there is.
    const QList<QByteArray> known { etag,
        QByteArray("W/" + etag),
        QByteArray('"' + QByteArray(64, '0') + "\", " + etag),
        QByteArray("*") };
    for (const QByteArray &tags : known) {
        const auto [again, againTag, againCache, againBody] = fetch(tags);
        QCOMPARE(again, 304);
        QCOMPARE(againTag, etag);
        QVERIFY(againBody.isEmpty());
    }
    const QByteArray second = pngOfSize(128, 128);
    QCOMPARE(
        request("POST", QStringLiteral("/skins/upload"), second, token, "image/png").status, 200);
    // Asks with the tag of the first skin after the second has replaced it, so the full new file
    // must come.
    const auto [changed, changedTag, changedCache, changedBody] = fetch(etag);
    QCOMPARE(changed, 200);
    QCOMPARE(imageOf(changedBody), imageOf(second));
    QCOMPARE(changedTag, '"' + Sha256::hex(changedBody).toLatin1() + '"');
}

// Checks that the redirect, the checksum file and the JSON listing speak of the same archive, as a
// client may take its address from one and its digest from another.
void TestServer::runtimeStandIn()
{
    const Answer binary = request(
        "GET", QStringLiteral("/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse"));
    QCOMPARE(binary.status, 307);
    QCOMPARE(binary.redirect.path(), QStringLiteral("/runtime/jdk-11.0.25+9-jre.tar.gz"));
    const Answer archive = request("GET", binary.redirect.path());
    QCOMPARE(archive.body, QByteArray("not really an archive"));
    const QString digest = Sha256::hex(archive.body);
    const Answer checksum = request("GET", binary.redirect.path() + QStringLiteral(".sha256.txt"));
    // One line as sha256sum writes it: the digest, two spaces, the file name.
    QCOMPARE(
        checksum.body, QString(digest + QStringLiteral("  jdk-11.0.25+9-jre.tar.gz\n")).toLatin1());
    const Answer assets = request("GET",
        QStringLiteral("/v3/assets/latest/11/"
                       "hotspot?os=linux&architecture=x64&image_type=jre&vendor=eclipse"));
    const QJsonObject package = QJsonDocument::fromJson(assets.body)
                                    .array()
                                    .at(0)
                                    .toObject()
                                    .value(QLatin1String("binary"))
                                    .toObject()
                                    .value(QLatin1String("package"))
                                    .toObject();
    // The digest here is the one computed above from the downloaded bytes, so the listing is held
    // against the real file.
    QCOMPARE(package.value(QLatin1String("checksum")).toString(), digest);
    QCOMPARE(QUrl(package.value(QLatin1String("link")).toString()).path(), binary.redirect.path());
}

void TestServer::accountsSurviveRestart()
{
    const QJsonObject session = registerUser(QStringLiteral("Finn"));
    // A launch token is obtained with the session's token and passes /auth/validate like one; both
    // must outlive the restart.
    const QByteArray launchToken = request("POST",
        QStringLiteral("/auth/launch-token"),
        {},
        session.value(QLatin1String("token")).toString().toLatin1())
                                       .json()
                                       .value(QLatin1String("token"))
                                       .toString()
                                       .toLatin1();
    QCOMPARE(launchToken.size(), 64);
    stopServer();
    QVERIFY(startServer());
    const Answer valid = request("GET",
        QStringLiteral("/auth/validate"),
        {},
        session.value(QLatin1String("token")).toString().toLatin1());
    QCOMPARE(valid.status, 200);
    // A game started before the restart still gets its answer.
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, launchToken).status, 200);
    QCOMPARE(
        request(
            "POST", QStringLiteral("/auth/login"), R"({"username":"Finn","password":"password1"})")
            .status,
        200);
    // No password, session or launch token is kept in the clear: not in the SQLite file, nor
    // anywhere in the PostgreSQL cluster's files (tables and write-ahead log alike).
    QByteArray raw;
    if (m_postgres) {
        // Reads the cluster's files as they are on disk, in all subfolders, so copies outside the
        // tables are found too.
        QDirIterator files(m_postgres->dataFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                raw += file.readAll();
        }
    } else {
        QFile db(m_dir.filePath(QStringLiteral("data/accounts.db")));
        QVERIFY(db.open(QIODevice::ReadOnly));
        raw = db.readAll();
    }
    // The name is stored as plain text, so finding it proves that the search looks in the right
    // place. Without this the three checks below would also pass on an empty buffer.
    QVERIFY(raw.contains("Finn"));
    QVERIFY(!raw.contains("password1"));
    QVERIFY(!raw.contains(session.value(QLatin1String("token")).toString().toLatin1()));
    QVERIFY(!raw.contains(launchToken));
}

// A data folder from before sessions expired and uploads were recorded: its accounts,
// sessions and uploaded files carry over.
void TestServer::earlierDataFolder()
{
    if (m_postgres)
        QSKIP("the SQLite file's upgrade");
    stopServer();
    // The store is first made by the current server and then taken back to the old layout with
    // SQL, so no old file has to be kept with the tests.
    QVERIFY(startServer({}, QStringLiteral("earlier")));
    const QJsonObject session = registerUser(QStringLiteral("Pia_1"));
    const QString uuid = session.value(QLatin1String("uuid")).toString();
    // The server must have ended before its file is changed under it.
    stopServer();

    // Back to the first layout: creation times in seconds, no other tables.
    sqlite3 *db = nullptr;
    const QByteArray path = m_dir.filePath(QStringLiteral("earlier/accounts.db")).toUtf8();
    QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
    // Indexes and the trigger go before the columns, as SQLite refuses to drop a column that an
    // index still uses. Creation times are kept in milliseconds, hence the division by 1000, and
    // user_version tells the server at its next start which layout it finds.
    const char *downgrade =
        "DROP TABLE login_failures; DROP TABLE uploads;"
        " DROP TABLE launch_tokens; DROP TABLE launch_token_count;"
        " DROP TRIGGER session_ended;"
        " DROP INDEX accounts_by_key; ALTER TABLE accounts DROP COLUMN name_key;"
        " ALTER TABLE accounts DROP COLUMN disabled;"
        " ALTER TABLE accounts DROP COLUMN must_change;"
        " DROP INDEX sessions_by_account;"
        " ALTER TABLE sessions DROP COLUMN last_used;"
        " UPDATE sessions SET created = created / 1000;"
        " PRAGMA user_version = 0;";
    char *error = nullptr;
    const int rc = sqlite3_exec(db, downgrade, nullptr, nullptr, &error);
    // The message is copied and the database closed before the check, which returns from the test
    // on failure.
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
    const QByteArray png = pngOfSize(64, 64);
    // Written straight into the folder, so the file has no record in the store, as in such an old
    // folder.
    QFile skin(m_dir.filePath(QStringLiteral("earlier/skins/%1.png").arg(uuid)));
    QVERIFY(skin.open(QIODevice::WriteOnly));
    skin.write(png);
    skin.close();

    QVERIFY(startServer({}, QStringLiteral("earlier")));
    QCOMPARE(validate(session), 200);
    QCOMPARE(login(QStringLiteral("Pia_1")).status, 200);
    const Answer fetched = request("GET", QStringLiteral("/skins/%1.png").arg(uuid));
    QCOMPARE(fetched.status, 200);
    // Comes back byte for byte: a file taken over from the old folder is not made anew from its
    // pixels as an upload is.
    QCOMPARE(fetched.body, png);
    stopServer();
    QVERIFY(startServer());
}

// The store as the previous version left it, uploads in the data folder: sessions carry over,
// the uploads are taken in with their digest, and launch tokens work.
void TestServer::previousLayout()
{
    stopServer();
    QVERIFY(startServer({}, QStringLiteral("previous")));
    const QJsonObject session = registerUser(QStringLiteral("Prev_1"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const QString uuid = session.value(QLatin1String("uuid")).toString();
    const QByteArray png = pngOfSize(64, 64);
    // Uploading through the server creates the record of the upload, from which the SQL below then
    // removes what the older layout did not have.
    QCOMPARE(request("POST", QStringLiteral("/skins/upload"), png, token, "image/png").status, 200);
    stopServer();

    QString error;
    if (m_postgres) {
        // Both branches undo the same steps in their own dialect. Here the layout is noted in a
        // table of versions, so the later rows are deleted, and the unique index on
        // lower(username) is put back.
        QVERIFY2(m_postgres->sql(QStringLiteral("previous"),
                     QStringLiteral(
                         "DROP TABLE launch_tokens; DROP TABLE launch_token_count;"
                         " DROP FUNCTION launch_tokens_counted;"
                         " DROP INDEX accounts_by_key; ALTER TABLE accounts DROP COLUMN name_key;"
                         " CREATE UNIQUE INDEX accounts_by_name ON accounts (lower(username));"
                         " ALTER TABLE accounts DROP COLUMN disabled, DROP COLUMN must_change;"
                         " ALTER TABLE uploads DROP COLUMN sha256, DROP COLUMN type,"
                         " DROP COLUMN data;"
                         " DELETE FROM tarnwick_schema WHERE version > 1;"),
                     &error),
            qPrintable(error));
    } else {
        sqlite3 *db = nullptr;
        const QByteArray path = m_dir.filePath(QStringLiteral("previous/accounts.db")).toUtf8();
        QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
        char *failure = nullptr;
        const int rc = sqlite3_exec(db,
            "DROP TABLE launch_tokens; DROP TABLE launch_token_count;"
            " DROP TRIGGER session_ended;"
            " DROP INDEX accounts_by_key; ALTER TABLE accounts DROP COLUMN name_key;"
            " ALTER TABLE accounts DROP COLUMN disabled;"
            " ALTER TABLE accounts DROP COLUMN must_change;"
            " ALTER TABLE uploads DROP COLUMN sha256; ALTER TABLE uploads DROP COLUMN type;"
            " PRAGMA user_version = 1;",
            nullptr,
            nullptr,
            &failure);
        error = QString::fromUtf8(failure ? failure : "");
        sqlite3_free(failure);
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, qPrintable(error));
    }
    // That version kept the bytes in the data folder as they were uploaded, with PostgreSQL
    // too.
    QFile file(m_dir.filePath(QStringLiteral("previous/skins/%1.png").arg(uuid)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The original bytes replace what the server had stored, since it keeps a file made from the
    // pixels.
    file.write(png);
    file.close();

    QVERIFY(startServer({}, QStringLiteral("previous")));
    QCOMPARE(validate(session), 200);
    QNetworkRequest fetch(QUrl(m_base + QStringLiteral("/skins/%1.png").arg(uuid)));
    QNetworkReply *reply = m_net.get(fetch);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    reply->deleteLater();
    QCOMPARE(reply->readAll(), png);
    // The tag matches the digest of the file on disk, so the server has computed what the old
    // record lacked.
    QCOMPARE(reply->rawHeader("ETag"), QByteArray('"' + Sha256::hex(png).toLatin1() + '"'));
    // The tables for launch tokens were dropped above, so this works just if the start has created
    // them again.
    const Answer launch = request("POST", QStringLiteral("/auth/launch-token"), {}, token);
    QCOMPARE(launch.status, 200);
    QCOMPARE(request("GET",
                 QStringLiteral("/auth/validate"),
                 {},
                 launch.json().value(QLatin1String("token")).toString().toLatin1())
                 .status,
        200);
    stopServer();
    QVERIFY(startServer());
}

// Two instances on one store answer for each other's sessions, uploads and throttle.
void TestServer::sharedStore()
{
    stopServer();
    QVERIFY(startServer({}, QStringLiteral("shared")));
    QProcess second;
    QString secondBase;
    QVERIFY(startSecond(&second, QStringLiteral("shared"), &secondBase));
    const QString firstBase = m_base;
    // Switches request() and its wrappers to the other instance. The raw socket helpers and
    // metric() stay with the first.
    auto on = [&](const QString &base) {
        m_base = base;
    };

    const QJsonObject session = registerUser(QStringLiteral("Ned_1"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!token.isEmpty());
    QCOMPARE(request("POST", QStringLiteral("/skins/upload"), pngOfSize(64, 64), token, "image/png")
                 .status,
        200);
    on(secondBase);
    QCOMPARE(validate(session), 200);
    const Answer skin = request("GET",
        QStringLiteral("/skins/%1.png").arg(session.value(QLatin1String("uuid")).toString()));
    QCOMPARE(skin.status, 200);
    QCOMPARE(imageOf(skin.body), imageOf(pngOfSize(64, 64)));
    // Logged out at the second instance and then refused at the first, so neither may go on
    // trusting a session it has seen before.
    QCOMPARE(request("POST", QStringLiteral("/auth/logout"), {}, token).status, 200);
    on(firstBase);
    QCOMPARE(validate(session), 401);

    // Six failures at the first instance lock the account; the right password at the second meets
    // the lock, so the count lies in the store and not in a process.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(login(QStringLiteral("Ned_1"), QStringLiteral("guess%1xx").arg(i)).status, 401);
    on(secondBase);
    QCOMPARE(login(QStringLiteral("Ned_1")).status, 429);
    on(firstBase);

    // Ended by hand and checked like the shared one, as stopServer() knows m_server alone.
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    stopServer();
    QVERIFY(startServer());
}

// Guessing one account's password is slowed to a crawl; the others are unaffected, and
// a success wipes the account's earlier failures.
void TestServer::loginThrottle()
{
    QVERIFY(!registerUser(QStringLiteral("Gus_1")).isEmpty());
    QVERIFY(!registerUser(QStringLiteral("Hal_1")).isEmpty());
    QVERIFY(!registerUser(QStringLiteral("Ivy_1")).isEmpty());
    // The sixth failure is still answered 401 but sets the lock, so the attempt after it is the
    // first to be held back.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(login(QStringLiteral("Gus_1"), QStringLiteral("guess%1xx").arg(i)).status, 401);
    // Locked now: even the right password waits, and the answer says how long.
    const Answer locked = login(QStringLiteral("gus_1"));
    QCOMPARE(locked.status, 429);
    QVERIFY(locked.json()
                .value(QLatin1String("error"))
                .toString()
                .contains(QLatin1String("try again")));
    const int retryAfter = locked.retryAfter.toInt();
    // A range and not one value, as the time already passed since the lock is taken off.
    QVERIFY2(retryAfter >= 1 && retryAfter <= 15, qPrintable(QString::number(retryAfter)));

    QCOMPARE(login(QStringLiteral("Hal_1")).status, 200);

    // Four failures and then five make nine, more than the six that lock. That the last login
    // passes shows that the success in between started the count afresh.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(login(QStringLiteral("Ivy_1"), QStringLiteral("guess%1xx").arg(i)).status, 401);
    QCOMPARE(login(QStringLiteral("Ivy_1")).status, 200);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(login(QStringLiteral("Ivy_1"), QStringLiteral("guess%1xx").arg(i)).status, 401);
    QCOMPARE(login(QStringLiteral("Ivy_1")).status, 200);
}

// Guesses spread over many accounts from one address lock that address.
void TestServer::addressThrottle()
{
    stopServer();
    // The store is new, so the failures of earlier tests from this same address do not count here.
    QVERIFY(startServer(
        { QStringLiteral("--address-failures"), QStringLiteral("3") }, QStringLiteral("address")));
    QVERIFY(!registerUser(QStringLiteral("Jo_1")).isEmpty());
    QVERIFY(!registerUser(QStringLiteral("Kai_1")).isEmpty());
    // Three failures are free and the fourth locks. No name comes up twice, so the lock cannot
    // come from an account's own count; names without an account count for the address too.
    for (const char *name : { "Jo_1", "Kai_1", "Nobody_1", "Nobody_2" })
        QCOMPARE(login(QLatin1String(name), QStringLiteral("wrong-one")).status, 401);
    QCOMPARE(login(QStringLiteral("Jo_1")).status, 429);
    QCOMPARE(login(QStringLiteral("Kai_1")).status, 429);
    stopServer();
    QVERIFY(startServer());
}

// Sessions end when unused for the idle time and, used or not, at their lifetime; an
// account keeps only its newest few.
void TestServer::sessionLimits()
{
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--max-sessions"),
                            QStringLiteral("3"),
                            QStringLiteral("--session-idle"),
                            QStringLiteral("1s"),
                            QStringLiteral("--session-lifetime"),
                            QStringLiteral("3s") },
        QStringLiteral("sessions")));
    // The registration's session and three logins make four, one above the limit, so sessions[0]
    // is the one dropped.
    QList<QJsonObject> sessions { registerUser(QStringLiteral("Lou_1")) };
    for (int i = 0; i < 3; ++i)
        sessions << login(QStringLiteral("Lou_1")).json();
    // Started after the last login, so the time measured is a little shorter than the newest
    // session's age. That is why 2500 ms are asked for below and not the full 3 seconds.
    QElapsedTimer sinceLogin;
    sinceLogin.start();
    QCOMPARE(validate(sessions[0]), 401);
    QCOMPARE(validate(sessions[1]), 200);
    QCOMPARE(validate(sessions[2]), 200);

    // In use, the newest outlives the idle time; the unused one does not.
    QTRY_VERIFY_WITH_TIMEOUT(validate(sessions[3]) == 200 && sinceLogin.elapsed() > 1500, 3000);
    QCOMPARE(validate(sessions[1]), 401);
    // Goes on asking until the lifetime of 3 seconds ends the session. An early 401 would mean
    // that it had gone idle despite the use, which the time below rules out.
    QTRY_COMPARE_WITH_TIMEOUT(validate(sessions[3]), 401, 5000);
    QVERIFY(sinceLogin.elapsed() >= 2500);
    QCOMPARE(login(QStringLiteral("Lou_1")).status, 200);

    stopServer();
    QVERIFY(startServer());
}

// One line per request with its duration; a path cannot forge a line or carry a
// terminal escape into it, and no password or token is written.
void TestServer::requestLog()
{
    // A password that appears nowhere else, so that finding it in the log could have one cause
    // alone.
    const QJsonObject session =
        registerUser(QStringLiteral("Max_1"), QStringLiteral("sesame-1234"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    QCOMPARE(request("GET", QStringLiteral("/auth/validate"), {}, token).status, 200);
    // The path decodes to a line break, a made-up log line, a carriage return, a terminal escape
    // and a backslash. Written out raw, the log would gain a line starting "GET /forged".
    QCOMPARE(
        request("GET", QStringLiteral("/skins/x%0aGET%20/forged%20200%200.1ms%0d%1b[31m%5c.png"))
            .status,
        404);
    // The log arrives through a pipe and may come after the answer, so it is waited for. Earlier
    // requests have been logged by then.
    QTRY_VERIFY(m_log.contains("\\x1b[31m"));
    const QList<QByteArray> lines = m_log.split('\n');
    // Method, path without white space, three digits of status and the duration with one decimal.
    // A raw space in the path would break the form, which is why it is written as \x20.
    static const QRegularExpression shape(QStringLiteral(R"(^(GET|POST) \S+ \d{3} \d+\.\dms$)"));
    int checked = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty() || line.startsWith("Listening on"))
            continue;
        QVERIFY2(shape.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        QVERIFY(!line.startsWith("GET /forged"));
        QVERIFY(!line.contains("sesame") && !line.contains(token));
        ++checked;
    }
    // Registration, session check and the strange path are three requests, so the loop cannot have
    // passed for lack of lines.
    QVERIFY(checked >= 3);
    QVERIFY(m_log.contains(
        "GET /skins/x\\x0aGET\\x20/forged\\x20200\\x200.1ms\\x0d\\x1b[31m\\x5c.png 404 "));
}

double TestServer::metric(const QByteArray &name)
{
    const Answer page = request("GET", m_operations + QStringLiteral("/metrics"));
    for (const QByteArray &line : page.body.split('\n')) {
        // The space after the name keeps a longer name with the same beginning from matching. With
        // labels, the name must be given exactly as printed, in the same order.
        if (line.startsWith(QByteArray(name + ' ')))
            return line.mid(name.size() + 1).toDouble();
    }
    // Differs from a real zero, so a comparison with 0 fails when the metric is missing.
    return -1.0;
}

// Health and metrics on the operations listener alone: the content port knows nothing of them.
void TestServer::healthAndMetrics()
{
    QVERIFY(m_operations.startsWith(QLatin1String("http://127.0.0.1:")));
    QVERIFY(m_operations != m_base);
    const Answer health = request("GET", m_operations + QStringLiteral("/healthz"));
    QCOMPARE(health.status, 200);
    QCOMPARE(health.body, QByteArray("ok\n"));
    // The operations paths are unknown on the content port and, two lines on, the content unknown
    // on the operations port.
    QCOMPARE(request("GET", QStringLiteral("/healthz")).status, 404);
    QCOMPARE(request("GET", QStringLiteral("/metrics")).status, 404);
    QCOMPARE(request("GET", m_operations + QStringLiteral("/manifest.json")).status, 404);

    const QByteArray manifests = R"(tarnwick_requests_total{route="/manifest.json",status="200"})";
    QCOMPARE(request("GET", QStringLiteral("/manifest.json")).status, 200);
    // A request is counted just after its answer has gone out.
    QTRY_VERIFY(metric(manifests) >= 1);
    // The server has served others before, so the counters are compared with their value now.
    const double before = metric(manifests);
    QCOMPARE(request("GET", QStringLiteral("/manifest.json")).status, 200);
    QCOMPARE(request("GET", QStringLiteral("/manifest.json")).status, 200);
    QTRY_COMPARE(metric(manifests), before + 2);
    // The duration is counted for a route whatever the status, so it equals the count of 200
    // answers as long as this server has given no other for the manifest.
    QCOMPARE(
        metric(R"(tarnwick_request_duration_seconds_count{route="/manifest.json"})"), before + 2);
    QVERIFY(metric(R"(tarnwick_request_duration_seconds_bucket{route="/manifest.json",le="+Inf"})")
        >= before + 2);
    QCOMPARE(request("GET", QStringLiteral("/no/such/page")).status, 404);
    // Unknown paths are counted under one name, so that clients cannot add metrics by inventing
    // paths.
    QVERIFY(metric(R"(tarnwick_requests_total{route="unmatched",status="404"})") >= 1);
    // The connection m_net keeps open to the content port is counted here.
    QVERIFY(metric("tarnwick_active_connections") >= 1);
    QCOMPARE(metric("tarnwick_hash_queue_length"), 0.0);
}

// Clients that open connections and send their request slowly or not at all never keep
// the server from answering others; past the connection bound they hear 503 at once.
void TestServer::slowClients()
{
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--max-connections"),
        QStringLiteral("70"),
        QStringLiteral("--head-timeout"),
        QStringLiteral("3") }));
    // Sends a head that breaks off in the middle of a header line, so the server has to go on
    // waiting for the rest of it.
    auto connectSlow = [this](int count) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (socket->waitForConnected(5000))
                socket->write("GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            sockets.push_back(std::move(socket));
        }
        return sockets;
    };
    QElapsedTimer opened;
    opened.start();
    const auto slow = connectSlow(60);
    for (const auto &socket : slow)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    // 60 connections are waiting at this point; a server that handled them in turn would keep this
    // request until their deadline.
    QElapsedTimer timer;
    timer.start();
    const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.status, 200);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    // A request head trickled in byte by byte is cut off at the head deadline.
    QTcpSocket drip;
    drip.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY(drip.waitForConnected(5000));
    // At a byte each 100 ms the 200 letters alone take 20 seconds, far beyond the deadline of 3,
    // and the head has no end even then.
    const QByteArray head =
        "GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: " + QByteArray(200, 'a');
    int sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &drip, [&] {
        if (sent < head.size())
            drip.write(head.mid(sent++, 1));
    });
    trickle.start(100);
    QElapsedTimer dripping;
    dripping.start();

    // 60 slow ones, the drip and the manifest's connection leave room for fewer than 10 more.
    const auto extra = connectSlow(20);
    auto refused = [&extra] {
        int count = 0;
        for (const auto &socket : extra) {
            // With no time to wait this just picks up what has arrived; the sockets are not
            // otherwise read here.
            socket->waitForReadyRead(0);
            count += socket->bytesAvailable() > 0;
        }
        return count;
    };
    // 60 + 1 + 1 = 62 of 70 places are taken, so 8 of the 20 fit and 12 are refused; asking for 10
    // leaves some room.
    QTRY_VERIFY_WITH_TIMEOUT(refused() >= 10, 2000);
    for (const auto &socket : extra) {
        const QByteArray answer = socket->readAll();
        if (answer.isEmpty())
            continue;
        QVERIFY2(answer.startsWith("HTTP/1.1 503 "), answer.constData());
        QVERIFY(answer.contains("\r\nRetry-After: "));
    }
    // Still within the slow ones' deadline, so the refusals came from the bound while those held
    // their places.
    QVERIFY(opened.elapsed() < 3000);

    // The slow ones are cut off at the head deadline and told so.
    for (const auto &socket : slow) {
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(socket->readAll().startsWith("HTTP/1.1 408 "));
    }
    // Closes those that got a place, so they do not hold one any longer.
    for (const auto &socket : extra)
        socket->abort();

    QTRY_COMPARE_WITH_TIMEOUT(drip.state(), QAbstractSocket::UnconnectedState, 10000);
    // The drip was sending all along, so the deadline runs from the beginning of the head and is
    // not put off by each byte.
    QVERIFY(dripping.elapsed() >= 2500);
    QVERIFY(sent < head.size());
    QVERIFY(drip.readAll().startsWith("HTTP/1.1 408 "));

    stopServer();
    QVERIFY(startServer());
}

// A burst of registrations beyond the hashing queue is turned away at once, and the
// manifest is served meanwhile.
void TestServer::hashingIsBounded()
{
    stopServer();
    // One hash runs and one may wait. The larger memory makes a hash take long enough for the
    // burst to arrive meanwhile.
    QVERIFY(startServer({ QStringLiteral("--hash-memory"),
        QStringLiteral("64"),
        QStringLiteral("--hash-threads"),
        QStringLiteral("1"),
        QStringLiteral("--hash-queue"),
        QStringLiteral("1") }));
    QList<QByteArray> burst;
    for (int i = 0; i < 12; ++i) {
        burst << rawPost("/auth/register",
            QStringLiteral(R"({"username":"Burst_%1","password":"password1"})").arg(i).toLatin1());
    }
    QElapsedTimer timer;
    timer.start();
    // The requests go out on connections already open, as close together as one thread can send
    // them.
    const QList<QByteArray> answers = sendAtOnce(m_port, burst);
    int busy = 0;
    int created = 0;
    for (const QByteArray &answer : answers) {
        if (answer.startsWith("HTTP/1.1 503 ")) {
            QVERIFY(answer.contains("\r\nRetry-After: "));
            // A refusal has a JSON error like other answers, so a client can show it.
            QVERIFY(answer.contains("{\"error\":\""));
            ++busy;
        } else {
            QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
            ++created;
        }
    }
    // With one running and one waiting, ten of the twelve would be refused if they came at the
    // same instant. Hashes that finish in between let more in, so half is asked for.
    QVERIFY2(busy >= 6, qPrintable(QString::number(busy)));
    QVERIFY(created >= 1);
    // Refusals are not queued behind the hashing.
    QCOMPARE(request("GET", QStringLiteral("/manifest.json")).status, 200);

    stopServer();
    QVERIFY(startServer());
}

// SIGTERM lets a request in progress finish before the server exits, and does not wait
// for connections that have sent nothing yet.
void TestServer::gracefulStop()
{
    stopServer();
    // Makes the hash slow enough to be seen running, and to be still running when the signal
    // comes.
    QVERIFY(startServer({ QStringLiteral("--hash-memory"), QStringLiteral("192") }));
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY(idle.waitForConnected(5000));
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    QVERIFY(client.waitForConnected(5000));
    client.write(rawPost("/auth/register", R"({"username":"Ora_1","password":"password1"})"));
    QVERIFY(client.waitForBytesWritten(5000));
    // The line break in front makes the name match at the start of a line, and the one behind
    // makes the value exactly 1.
    auto hashing = [this] {
        const Answer page = request("GET", m_operations + QStringLiteral("/metrics"));
        return page.body.contains("\ntarnwick_hash_running 1\n");
    };
    // The signal may go out only once the registration is being worked on; sent sooner, it would
    // not test a request in progress.
    QTRY_VERIFY_WITH_TIMEOUT(hashing(), 10000);
    QElapsedTimer stopping;
    stopping.start();
    // Not stopServer(), which would wait for the exit, while here the client's answer is to be
    // read first.
    m_server.terminate();
    while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(30000)) { }
    const QByteArray answer = client.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
    QVERIFY(answer.contains("\"token\""));
    QVERIFY(m_server.waitForFinished(10000));
    // Well within the 10 s the idle connection would have for its request head.
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QTRY_COMPARE(idle.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(startServer());
    // The account made during the shutdown is in the store, so the answer was not given for
    // something then lost.
    QCOMPARE(login(QStringLiteral("Ora_1")).status, 200);
}

void TestServer::https()
{
    const QString cert = SelfSignedCert::certPath(m_dir.path());
    const QString key = SelfSignedCert::keyPath(m_dir.path());
    // The certificate is written before the start, as the server is given the paths of both files.
    QVERIFY(SelfSignedCert::write(m_dir.path(), SelfSignedCert::Key::Rsa));

    stopServer();
    QVERIFY(startServer({ QStringLiteral("--cert"), cert, QStringLiteral("--key"), key }));
    QVERIFY(m_base.startsWith(QLatin1String("https://127.0.0.1:")));
    // Adds the certificate to those trusted by default in this process, so m_net accepts the
    // server's without ignoring errors.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(cert);
    QSslConfiguration::setDefaultConfiguration(config);
    const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
    QCOMPARE(manifest.status, 200);
    // The addresses in the manifest must have the scheme and port of the server as it now runs, or
    // clients would leave HTTPS for the jars.
    QVERIFY(manifest.json()
                .value(QLatin1String("versions"))
                .toArray()
                .at(0)
                .toObject()
                .value(QLatin1String("url"))
                .toString()
                .startsWith(m_base));
}

void TestServer::requestHeads_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("status");
    // Makes distinct header lines of a chosen number and length, so one row can go over the count
    // and another over the size.
    auto lines = [](int count, int length) {
        QByteArray headers;
        for (int i = 0; i < count; ++i)
            headers += "X-Line-" + QByteArray::number(i) + ": " + QByteArray(length, 'h') + "\r\n";
        return headers;
    };
    // With Host and Connection, the request's header lines number two more.
    QTest::newRow("100 lines") << lines(98, 10) << QByteArray("200");
    QTest::newRow("101 lines") << lines(99, 10) << QByteArray("431");
    QTest::newRow("thousands of lines") << lines(3000, 10) << QByteArray("431");
    // A line is 10 characters of name, 8000 of value and 2 of line break. Seven come to 56084
    // bytes, below 65536, and nine to 72108, above it; both stay far below 100 lines.
    QTest::newRow("just under 64 KiB") << lines(7, 8000) << QByteArray("200");
    QTest::newRow("over 64 KiB in long lines") << lines(9, 8000) << QByteArray("431");
    // Still being sent when the server refuses it.
    QTest::newRow("a megabyte of lines") << lines(1000, 1000) << QByteArray("431");
}

// A request head is bounded in bytes and lines: beyond either the answer is 431, before
// the head has filled the memory.
void TestServer::requestHeads()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, status);
    // Asks for the connection to be closed; that line is one of the two added to the count in the
    // rows.
    const QByteArray answer =
        exchange(m_port, get("/manifest.json", headers + "Connection: close\r\n"));
    QVERIFY2(
        answer.startsWith(QByteArray("HTTP/1.1 " + status + ' ')), answer.left(200).constData());
}

// The Keep-Alive header states the server's own numbers, and the connection keeps to them.
void TestServer::keepAliveSaysWhatItDoes()
{
    const auto socket = connectFrom(m_port);
    QVERIFY(socket->state() == QAbstractSocket::ConnectedState);
    QByteArray answer;
    // One request after another on the same connection, each read to its end before the next is
    // sent, as readAnswer() needs it.
    for (int i = 1; i <= 100; ++i) {
        socket->write(get("/manifest.json"));
        answer = readAnswer(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), qPrintable(QString::number(i)));
        if (i == 1)
            QVERIFY2(answer.contains("\r\nKeep-Alive: timeout=5, max=100\r\n"),
                answer.left(answer.indexOf("\r\n\r\n")).constData());
    }
    // This is the hundredth answer: the server keeps to max=100 and announces the close, so a
    // client does not send another request into it.
    QVERIFY(answer.contains("\r\nConnection: close\r\n"));
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

// The rows give the header's value, the status, and how many bytes to add to the body so that it
// is still arriving when the answer comes.
void TestServer::encodedBodiesRefused_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("padding");
    QTest::newRow("gzip") << QByteArray("gzip") << QByteArray("415") << 0;
    QTest::newRow("gzip, a megabyte on the wire")
        << QByteArray("gzip") << QByteArray("415") << 1024 * 1024;
    QTest::newRow("deflate") << QByteArray("deflate") << QByteArray("415") << 0;
    QTest::newRow("brotli") << QByteArray("br") << QByteArray("415") << 0;
    QTest::newRow("unknown") << QByteArray("x-squeeze") << QByteArray("415") << 0;
    // The line break inside the value adds a second Content-Encoding header, so looking at the
    // first alone would let gzip through.
    QTest::newRow("gzip after identity")
        << QByteArray("identity\r\nContent-Encoding: gzip") << QByteArray("415") << 0;
    // Means no encoding, in whatever letter case. The 401 for a name without an account shows that
    // the body was read.
    QTest::newRow("identity") << QByteArray("Identity") << QByteArray("401") << 0;
}

// A compressed request body is refused before it is read, as the size bound counts only the
// bytes on the wire; an uncompressed one is answered as ever.
void TestServer::encodedBodiesRefused()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, status);
    QFETCH(int, padding);
    // Blanks before the closing brace are valid JSON, so the padding changes the size and not the
    // meaning.
    const QByteArray json =
        R"({"username":"Nobody_9","password":"password1")" + QByteArray(padding, ' ') + '}';
    // A zlib stream: what the library would inflate for any of these.
    const QByteArray body =
        encoding.startsWith("Identity") ? json : qCompress(json).mid(4) + QByteArray(padding, 'z');
    const QByteArray request = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nContent-Encoding: "
        + encoding + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const auto socket = connectFrom(m_port);
    // Not waited for, unlike in exchange(), as the answer may come before the whole body has gone
    // out.
    socket->write(request);
    const QByteArray answer = readAnswer(*socket);
    QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + status + ' ')), answer.constData());
    if (status == "415") {
        QVERIFY(answer.contains("\r\nAccept-Encoding: identity\r\n"));
        // The unread body is never taken for a next request.
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }
}

// One address holds only its share of the connections; another address is served meanwhile.
void TestServer::slotsPerAddress()
{
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--max-connections"),
        QStringLiteral("20"),
        QStringLiteral("--max-connections-per-address"),
        QStringLiteral("4") }));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // These take the address's whole share and send nothing.
    for (int i = 0; i < 4; ++i)
        held.push_back(connectFrom(m_port, QStringLiteral("127.0.0.3")));
    // Exactly 4, so the connection that asks for the metrics is not counted. request() must not be
    // used on the content port here, as m_net would keep a connection open and add one.
    QTRY_COMPARE(metric("tarnwick_active_connections"), 4.0);
    const QByteArray refused = exchange(m_port, get("/manifest.json"), QStringLiteral("127.0.0.3"));
    QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
    QVERIFY(refused.contains("\r\nRetry-After: "));
    // 15 of the 20 places are still free: the refusal above came from the address's share, and
    // this address has its own.
    const QByteArray served = exchange(
        m_port, get("/manifest.json", "Connection: close\r\n"), QStringLiteral("127.0.0.4"));
    QVERIFY2(served.startsWith("HTTP/1.1 200 "), served.constData());
    QCOMPARE(metric("tarnwick_address_refused_connections_total"), 1.0);
    // Their slots come back when they close.
    held.clear();
    QTRY_COMPARE(metric("tarnwick_active_connections"), 0.0);
    const QByteArray again = exchange(
        m_port, get("/manifest.json", "Connection: close\r\n"), QStringLiteral("127.0.0.3"));
    QVERIFY2(again.startsWith("HTTP/1.1 200 "), again.constData());
    stopServer();
    QVERIFY(startServer());
}

// Connections that send nothing cannot hold every slot: near the bound they are let go
// long before their head deadline, and at the bound a newcomer takes the slot of the one
// that has waited longest.
void TestServer::idleConnectionsGoFirst()
{
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--max-connections"),
        QStringLiteral("10"),
        QStringLiteral("--head-timeout"),
        QStringLiteral("30") }));
    // Taken before the first connection opens, so it covers the full age of the oldest.
    QElapsedTimer opened;
    opened.start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 10; ++i)
        idle.push_back(connectFrom(m_port, QStringLiteral("127.0.0.%1").arg(10 + i)));
    const QByteArray served = exchange(
        m_port, get("/manifest.json", "Connection: close\r\n"), QStringLiteral("127.0.0.5"));
    QVERIFY2(served.startsWith("HTTP/1.1 200 "), served.constData());
    // Until no more than three quarters of the slots are taken.
    auto stillOpen = [&idle] {
        int open = 0;
        for (const auto &socket : idle) {
            // Gives the socket the chance to notice that the server has closed it; without this
            // its state would stay as it was.
            socket->waitForReadyRead(0);
            open += socket->state() == QAbstractSocket::ConnectedState;
        }
        return open;
    };
    // Three quarters of 10 is 7.5, so at most 7 may remain.
    QTRY_VERIFY_WITH_TIMEOUT(stillOpen() <= 7, 5000);
    QVERIFY2(opened.elapsed() < 10000, qPrintable(QString::number(opened.elapsed())));
    // From ten down to seven is three at the least, and the metric must own up to them.
    QVERIFY(metric("tarnwick_shed_connections_total") >= 3);
    stopServer();
    QVERIFY(startServer());
}

// The threads of a burst of connections end once it is over.
void TestServer::threadsEndAfterBurst()
{
    const qint64 pid = m_server.processId();
    // Taken on the running server, so the threads it keeps for itself are in the number.
    const int before = threadsOf(pid);
    QVERIFY(before > 0);
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    for (int i = 0; i < 60; ++i)
        burst.push_back(connectFrom(m_port, QStringLiteral("127.0.1.%1").arg(i)));
    // Shows that the connections have threads, at least 50 for the 60. Without this the check at
    // the end would prove nothing.
    QTRY_VERIFY2(threadsOf(pid) >= before + 50,
        qPrintable(QStringLiteral("%1 then %2").arg(before).arg(threadsOf(pid))));
    // The requests are all sent before the first answer is read, so the connections are at work
    // together.
    for (const auto &socket : burst) {
        socket->write(get("/manifest.json", "Connection: close\r\n"));
        socket->flush();
    }
    for (const auto &socket : burst)
        QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 200 "));
    burst.clear();
    // Two more than before are allowed, as threads not tied to a connection may have started
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(threadsOf(pid) <= before + 2, 15000);
}

// Wrong passwords sent at once, to two instances, are counted as they arrive: only the free
// ones and the one that locks are checked.
void TestServer::guessesAtOnceAreAllCounted()
{
    stopServer();
    // Hashes slow enough for the whole burst to arrive before the first is checked.
    const QStringList slow { QStringLiteral("--hash-memory"), QStringLiteral("64") };
    QVERIFY(startServer(slow, QStringLiteral("burst")));
    QProcess second;
    QString secondBase;
    QVERIFY(startSecond(&second, QStringLiteral("burst"), &secondBase, slow));
    QVERIFY(!registerUser(QStringLiteral("Bea_1")).isEmpty());

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 18; ++i) {
        // Odd numbers go to the second instance and even ones to the first, nine each, so neither
        // alone sees enough to explain the result.
        const quint16 port = i % 2 ? static_cast<quint16>(QUrl(secondBase).port()) : m_port;
        sockets.push_back(connectFrom(port));
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
        sockets[i]->write(
            loginRequest(QStringLiteral("bea_1"), QStringLiteral("guess%1xx").arg(i)));
        // Pushes the guess out without waiting for an answer; waiting would turn the burst into a
        // sequence.
        sockets[i]->flush();
    }
    int checked = 0;
    int locked = 0;
    for (const auto &socket : sockets) {
        const QByteArray answer = readAnswer(*socket);
        checked += statusOf(answer) == "401";
        locked += statusOf(answer) == "429";
    }
    // Five free ones and the sixth that locks, as in loginThrottle(). The other 12 of the 18 are
    // turned away without a look at the password.
    QCOMPARE(checked, 6);
    QCOMPARE(locked, 12);

    second.terminate();
    QVERIFY(second.waitForFinished(10000));
    stopServer();
    QVERIFY(startServer());
}

// One address makes only so many accounts before each further one waits; others are not
// held up by it.
void TestServer::registrationsPerAddress()
{
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--address-registrations"), QStringLiteral("2") },
        QStringLiteral("registrations")));
    // Two are free and the third still succeeds but starts the wait, so the fourth is the first to
    // be refused.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!registerUser(QStringLiteral("Reg_%1").arg(i)).isEmpty());
    const Answer waits = request(
        "POST", QStringLiteral("/auth/register"), R"({"username":"Reg_3","password":"password1"})");
    QCOMPARE(waits.status, 429);
    QCOMPARE(waits.retryAfter, QByteArray("15"));
    // Sent from another loopback address over a raw socket, as request() does not choose its
    // source.
    const QByteArray elsewhere = exchange(m_port,
        rawPost("/auth/register", R"({"username":"Reg_4","password":"password1"})"),
        QStringLiteral("127.0.0.6"));
    QVERIFY2(elsewhere.startsWith("HTTP/1.1 200 "), elsewhere.constData());
    // Logins from the address that made them are another count.
    QCOMPARE(login(QStringLiteral("Reg_0")).status, 200);
    stopServer();
    QVERIFY(startServer());
}

// However many registrations arrive, they take at most half of the hashing; logins get the
// rest, and go first.
void TestServer::loginsKeepTheirShareOfHashing()
{
    stopServer();
    // The account is made with the cheap hash first; afterwards the same store is opened with the
    // slow settings.
    QVERIFY(startServer({}, QStringLiteral("share")));
    QVERIFY(!registerUser(QStringLiteral("Lia_1")).isEmpty());
    stopServer();
    QVERIFY(startServer({ QStringLiteral("--hash-memory"),
                            QStringLiteral("192"),
                            QStringLiteral("--hash-threads"),
                            QStringLiteral("1"),
                            QStringLiteral("--hash-queue"),
                            QStringLiteral("3") },
        QStringLiteral("share")));
    std::vector<std::unique_ptr<QTcpSocket>> registrations;
    for (int i = 0; i < 10; ++i) {
        registrations.push_back(connectFrom(m_port));
        registrations.back()->write(rawPost("/auth/register",
            QStringLiteral(R"({"username":"Share_%1","password":"password1"})").arg(i).toLatin1()));
        registrations.back()->flush();
    }
    // The logins come only when a registration has the one hashing thread, so they have to wait
    // behind it and compete with the rest.
    QTRY_COMPARE(metric("tarnwick_hash_running"), 1.0);
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (int i = 0; i < 2; ++i) {
        logins.push_back(connectFrom(m_port));
        logins.back()->write(loginRequest(QStringLiteral("Lia_1"), QStringLiteral("password1")));
        logins.back()->flush();
    }
    // Both must succeed although ten registrations arrived before them: a queue shared by order of
    // arrival could have been full.
    for (const auto &socket : logins) {
        const QByteArray answer = readAnswer(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
    }
    int made = 0;
    for (const auto &socket : registrations) {
        const QByteArray answer = readAnswer(*socket);
        QVERIFY2(statusOf(answer) == "200" || statusOf(answer) == "503", answer.constData());
        made += statusOf(answer) == "200";
    }
    // Some were made, the others turned away while registrations held their half; how many
    // of each depends on how the burst arrived.
    QVERIFY2(made >= 1 && made < 10, qPrintable(QString::number(made)));
    stopServer();
    QVERIFY(startServer());
}

// Names fold one way only, for the lookup, uniqueness and the throttle alike: a name with
// letters outside ASCII names no account, whatever the database's own lower() makes of it.
void TestServer::namesFoldOneWay()
{
    stopServer();
    // Put into the map before startServer(), so that storeOptions() uses this database and does
    // not create its own.
    if (m_postgres) {
        // A database whose lower() folds every script, as most installations' do.
        QString error;
        m_databases.insert(QStringLiteral("fold"),
            m_postgres->createDatabase(QStringLiteral("fold"), &error, QStringLiteral("C.UTF-8")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QVERIFY(startServer({}, QStringLiteral("fold")));
    QVERIFY(!registerUser(QStringLiteral("Alice_1")).isEmpty());
    QVERIFY(!registerUser(QStringLiteral("Kai_1")).isEmpty());
    const QString dottedI = QStringLiteral("AL\u0130CE_1");
    const QString kelvin = QStringLiteral("\u212Aai_1");

    // Locked under its name, it stays locked under every spelling of it.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(login(QStringLiteral("alice_1"), QStringLiteral("guess%1xx").arg(i)).status, 401);
    QCOMPARE(login(QStringLiteral("ALICE_1")).status, 429);
    // 401 and not 429: the name is not taken for the locked one, though it looks like it.
    QCOMPARE(login(dottedI).status, 401);

    // Guesses under a look-alike name count against no account.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(login(kelvin, QStringLiteral("guess%1xx").arg(i)).status, 401);
    // The seventh attempt, with the right password, is neither held back nor let in, as there is
    // no account behind the name.
    QCOMPARE(login(kelvin).status, 401);
    // Six failures under the look-alike would have locked this account if they had been counted
    // for it.
    QCOMPARE(login(QStringLiteral("Kai_1")).status, 200);

    // Built by QJsonDocument, as the sign lies outside ASCII and must be sent as UTF-8.
    const QByteArray lookAlike =
        QJsonDocument(QJsonObject { { QStringLiteral("username"), kelvin },
                          { QStringLiteral("password"), QStringLiteral("password1") } })
            .toJson(QJsonDocument::Compact);
    QCOMPARE(request("POST", QStringLiteral("/auth/register"), lookAlike).status, 400);
    QCOMPARE(request("POST",
                 QStringLiteral("/auth/register"),
                 R"({"username":"KAI_1","password":"password1"})")
                 .status,
        409);
    stopServer();
    QVERIFY(startServer());
}

// While the database is down requests are answered 503, never as a logout; once it is back
// the first check of a session finds it.
void TestServer::databaseRestartIsNoLogout()
{
    if (!m_postgres)
        QSKIP("a database server's restart");
    const QJsonObject session = registerUser(QStringLiteral("Dot_1"));
    QCOMPARE(validate(session), 200);
    QString error;
    // Stopped and started with no request in between, so the server learns that its connection is
    // dead from the check that follows, and has to connect anew within it.
    m_postgres->stop();
    QVERIFY2(m_postgres->startAgain(&error), qPrintable(error));
    QCOMPARE(validate(session), 200);

    m_postgres->stop();
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    const Answer down = request("GET", QStringLiteral("/auth/validate"), {}, token);
    // A 401 would tell the client that its session had ended, and it might throw away a token that
    // is still good.
    QCOMPARE(down.status, 503);
    QVERIFY(!down.retryAfter.isEmpty());
    QCOMPARE(login(QStringLiteral("Dot_1")).status, 503);
    QCOMPARE(request("POST", QStringLiteral("/skins/upload"), pngOfSize(64, 64), token, "image/png")
                 .status,
        503);
    QVERIFY2(m_postgres->startAgain(&error), qPrintable(error));
    QCOMPARE(validate(session), 200);
    QCOMPARE(login(QStringLiteral("Dot_1")).status, 200);
}

// A store that stalls (its tables locked by someone else) holds requests for it only a
// bounded time, and never the manifest and jars; the health check says so at once.
void TestServer::stalledStoreLeavesContentAlone()
{
    stopServer();
    // Fewer connections than the 60 clients below, so the stalled requests could fill the server
    // if they were allowed to.
    QVERIFY(startServer(
        { QStringLiteral("--max-connections"), QStringLiteral("40") }, QStringLiteral("stall")));
    const QJsonObject session = registerUser(QStringLiteral("Sta_1"));
    const QByteArray token = session.value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!token.isEmpty());
    {
        // The block ends the stall before the last checks. With SQLite the map has no entry for
        // this store, and the empty string makes the class open the file instead.
        StoreStall stall(m_dir.filePath(QStringLiteral("stall/accounts.db")),
            m_databases.value(QStringLiteral("stall")));
        QVERIFY(stall.held());
        std::vector<std::unique_ptr<QTcpSocket>> waiting;
        for (int i = 0; i < 60; ++i) {
            waiting.push_back(connectFrom(m_port));
            // Odd ones log in, which has to write to the store, and even ones check a session,
            // which may get by with reading.
            waiting.back()->write(i % 2
                    ? loginRequest(QStringLiteral("Sta_1"), QStringLiteral("guess%1xx").arg(i))
                    : get("/auth/validate",
                        "Connection: close\r\nAuthorization: Bearer " + token + "\r\n"));
            waiting.back()->flush();
        }
        // Twenty rounds while the others wait, so it takes more than one lucky free place to pass.
        for (int i = 0; i < 20; ++i) {
            const Answer manifest = request("GET", QStringLiteral("/manifest.json"));
            QCOMPARE(manifest.status, 200);
            QCOMPARE(request("GET", QStringLiteral("/versions/1.0.jar")).status, 200);
        }
        const int health = request("GET", m_operations + QStringLiteral("/healthz")).status;
        // Either is right: SQLite's write lock can leave readers alone, while PostgreSQL's tables
        // are closed to them too.
        QVERIFY2(health == 200 || health == 503, qPrintable(QString::number(health)));
        // Every one of them answered while the stall still holds: busy, or (a session check
        // that got through to a store still reading) its verdict.
        for (size_t i = 0; i < waiting.size(); ++i) {
            const QByteArray answer = readAnswer(*waiting[i]);
            const QByteArray status = statusOf(answer);
            // An even number may get 200, as the session is good; a login must not get through,
            // since its attempt cannot be recorded.
            QVERIFY2(status == "503" || (i % 2 == 0 && status == "200"), answer.constData());
            if (status == "503")
                QVERIFY(answer.contains("\r\nRetry-After: "));
        }
    }
    // The session is still good and the right password works, so the guesses refused during the
    // stall have not locked the account.
    QCOMPARE(validate(session), 200);
    QCOMPARE(login(QStringLiteral("Sta_1")).status, 200);
    stopServer();
    QVERIFY(startServer());
}

// The health check reads one row, not the whole store: its reads stay the same however many
// accounts there are.
void TestServer::healthTakesNoTimeOnLargeStores()
{
    if (m_postgres)
        QSKIP("the SQLite file's reads");
    stopServer();
    QVERIFY(startServer({}, QStringLiteral("large")));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(
                     m_dir.filePath(QStringLiteral("large/accounts.db")).toUtf8().constData(), &db),
            SQLITE_OK);
        // Fills the table directly, as 300000 registrations would take far too long. For i = 7 the
        // uuid is 00000007-0000-4000-8000-000000000000 and the name Many_7. The password is no
        // hash, as these accounts are not for logging in.
        const char *fill = "BEGIN;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           "  WHERE i < 300000)"
                           " INSERT INTO accounts (uuid, username, name_key, password)"
                           " SELECT printf('%08d-0000-4000-8000-000000000000', i),"
                           "  printf('Many_%d', i), printf('many_%d', i), 'x' FROM n;"
                           "COMMIT;";
        const int rc = sqlite3_exec(db, fill, nullptr, nullptr, nullptr);
        // Closed before the result is checked, since a failed check returns from the test.
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
    }
    auto bytesRead = [this] {
        // Linux counts in rchar the bytes a process has read through system calls, also those
        // served from the page cache, so a warm cache does not hide a full read.
        QFile io(QStringLiteral("/proc/%1/io").arg(m_server.processId()));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return qint64(-1);
    };
    // One check before measuring, so that what is read just the first time does not count.
    QCOMPARE(request("GET", m_operations + QStringLiteral("/healthz")).status, 200);
    const qint64 before = bytesRead();
    QVERIFY(before >= 0);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(request("GET", m_operations + QStringLiteral("/healthz")).status, 200);
    const qint64 read = bytesRead() - before;
    // Five checks within 256 KiB are about 51 KiB each. The uuids alone take 36 * 300000 bytes,
    // over 10 MB, so reading through the table even once would show.
    QVERIFY2(read < 256 * 1024, qPrintable(QString::number(read)));
    stopServer();
    QVERIFY(startServer());
}

// A store set up before names were folded by the server gets its folded names at start:
// its accounts log in under any letter case and keep their names to themselves.
void TestServer::storeFromBeforeFoldedNames()
{
    stopServer();
    QVERIFY(startServer({}, QStringLiteral("unfolded")));
    QVERIFY(!registerUser(QStringLiteral("Old_1")).isEmpty());
    // This account stays logged in and later tries to rename itself to the first one's name.
    const QJsonObject other = registerUser(QStringLiteral("Other_1"));
    QVERIFY(!other.isEmpty());
    stopServer();
    const QString postgres = m_databases.value(QStringLiteral("unfolded"));
    if (m_postgres) {
        PGconn *db = PQconnectdb(postgres.toUtf8().constData());
        // PostgreSQL runs statements sent in one string as one transaction and returns the last
        // result, or the error that stopped them, so one check covers them.
        PGresult *back = PQexec(db,
            "DROP INDEX accounts_by_key; ALTER TABLE accounts DROP COLUMN name_key;"
            " CREATE UNIQUE INDEX accounts_by_name ON accounts (lower(username));"
            " DELETE FROM tarnwick_schema WHERE version > 2");
        const bool ok = PQresultStatus(back) == PGRES_COMMAND_OK;
        // Copied before PQfinish(), which frees the connection and its message with it.
        const QString message = QString::fromUtf8(PQerrorMessage(db));
        PQclear(back);
        PQfinish(db);
        QVERIFY2(ok, qPrintable(message));
    } else {
        sqlite3 *db = nullptr;
        const QByteArray path = m_dir.filePath(QStringLiteral("unfolded/accounts.db")).toUtf8();
        QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
        // The same step back in SQLite: the index goes before its column, and the layout number is
        // set so that the next start adds both again.
        const int rc = sqlite3_exec(db,
            "DROP INDEX accounts_by_key; ALTER TABLE accounts DROP COLUMN name_key;"
            " PRAGMA user_version = 2;",
            nullptr,
            nullptr,
            nullptr);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
    }
    QVERIFY(startServer({}, QStringLiteral("unfolded")));
    // Registered as Old_1, so this works just if the folded name was filled in for accounts that
    // were already there.
    QCOMPARE(login(QStringLiteral("OLD_1")).status, 200);
    QCOMPARE(request("POST",
                 QStringLiteral("/auth/register"),
                 R"({"username":"old_1","password":"password1"})")
                 .status,
        409);
    // Renaming looks at the folded names as registering does; without them this account could take
    // a name that differs in case alone.
    QCOMPARE(request("POST",
                 QStringLiteral("/auth/rename"),
                 R"({"username":"OLD_1"})",
                 other.value(QLatin1String("token")).toString().toLatin1())
                 .status,
        409);
    // New accounts must work next to the converted ones, under a folded name as well.
    QVERIFY(!registerUser(QStringLiteral("New_1")).isEmpty());
    QCOMPARE(login(QStringLiteral("new_1")).status, 200);
    stopServer();
    QVERIFY(startServer());
}

// The class with Q_OBJECT is defined in this source and not in a header, so its generated code has
// to be included below, after the class.
TARNWICK_TEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
