#include "base/versions/digestcache.h"

#include "base/crypto/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <sys/stat.h>

namespace {

constexpr int STORE_FORMAT = 1;
// The store is a few hundred bytes per jar; anything far larger is not ours.
constexpr qint64 STORE_LIMIT = 4 << 20;
// Progress reports per check are spaced this far apart, not one per block.
constexpr qint64 PROGRESS_STEP = 16 << 20;

bool isHexDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// Numbers are kept as decimal text: nanosecond times and inode numbers do not fit a double.
std::optional<qint64> signedField(const QJsonObject &obj, const char *key)
{
    bool ok = false;
    const qint64 value = obj.value(QLatin1String(key)).toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<quint64> unsignedField(const QJsonObject &obj, const char *key)
{
    bool ok = false;
    const quint64 value = obj.value(QLatin1String(key)).toString().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

}

bool DigestCache::FileState::operator==(const FileState &other) const
{
    return size == other.size && mtimeNs == other.mtimeNs && ctimeNs && other.ctimeNs
        && *ctimeNs == *other.ctimeNs && inode == other.inode && device == other.device;
}

std::optional<DigestCache::FileState> DigestCache::stateOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileState state;
    state.size = info.st_size;
    state.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Anyone who can write the file can set its modification time back, not its change time.
    state.ctimeNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    state.inode = info.st_ino;
    state.device = info.st_dev;
    return state;
}

DigestCache::DigestCache(QObject *parent)
    : QObject(parent)
    // Several jars at once, but leave cores for the window and the game.
    , m_pool(qBound(1, QThread::idealThreadCount() / 2, 4))
    , m_writer(1)
    , m_stop(std::make_shared<std::atomic_bool>(false))
    , m_poster(new ResultPoster(this))
{
}

DigestCache::~DigestCache()
{
    m_stop->store(true);
    m_pool.waitForDone();
    // Records already made are not lost.
    m_writer.waitForDone();
}

QString DigestCache::keyOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void DigestCache::setStorePath(const QString &path)
{
    const QString key = path.isEmpty() ? QString() : keyOf(path);
    if (key == m_storePath)
        return;
    m_storePath = key;
    m_records.clear();
    load();
}

std::optional<QString> DigestCache::digest(const QString &path) const
{
    const auto found = m_records.constFind(keyOf(path));
    if (found == m_records.cend())
        return std::nullopt;
    const std::optional<FileState> state = stateOf(found.key());
    if (!state || *state != found->state)
        return std::nullopt;
    return found->digest;
}

std::optional<QString> DigestCache::recordedDigest(const QString &path) const
{
    const auto found = m_records.constFind(keyOf(path));
    return found == m_records.cend() ? std::nullopt : std::optional<QString>(found->digest);
}

QStringList DigestCache::recordedFiles(const QString &folder) const
{
    const QString prefix = keyOf(folder) + QLatin1Char('/');
    QStringList files;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        if (it.key().startsWith(prefix))
            files.append(it.key());
    }
    return files;
}

void DigestCache::forgetFolder(const QString &folder)
{
    for (const QString &path : recordedFiles(folder)) {
        ++m_generations[path];
        m_records.remove(path);
    }
    save();
}

void DigestCache::record(const QString &path, const QString &digest)
{
    const QString key = keyOf(path);
    ++m_generations[key];
    const std::optional<FileState> state = stateOf(key);
    if (state && isHexDigest(digest.toLower()))
        m_records.insert(key, Record { *state, digest.toLower() });
    else
        m_records.remove(key);
    save();
}

void DigestCache::check(const QString &path)
{
    const QString key = keyOf(path);
    if (m_checking.contains(key))
        return;
    m_checking.insert(key);
    const quint64 generation = m_generations.value(key);
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    m_pool.start([this, key, generation, stop] {
        std::optional<FileState> before = stateOf(key);
        qint64 reported = 0;
        QString digest = Sha256::fileHex(key, [this, &key, &reported, &stop](qint64 done) {
            if (done - reported >= PROGRESS_STEP) {
                reported = done;
                emit checkProgress(key, done);
            }
            return !stop->load();
        });
        // A file written while it was read has no digest worth keeping.
        if (!before || before != stateOf(key)) {
            digest.clear();
            before.reset();
        }
        if (stop->load())
            return;
        // The destructor waits for this worker, so the cache is still there to post to.
        m_poster->post([this, key, digest, generation, before] {
            onHashed(key, digest, generation, before);
        });
    });
}

bool DigestCache::isChecking(const QString &path) const
{
    return m_checking.contains(keyOf(path));
}

void DigestCache::onHashed(const QString &path,
    const QString &digest,
    quint64 generation,
    const std::optional<FileState> &state)
{
    m_checking.remove(path);
    // A download recorded meanwhile knows better than a read of the file it replaced.
    if (generation == m_generations.value(path)) {
        // An unreadable jar is kept as known-bad until it changes, rather than read in a loop.
        if (state)
            m_records.insert(path, Record { *state, digest });
        else
            m_records.remove(path);
        save([this, path, digest] {
            emit digestKnown(path, digest);
        });
        return;
    }
    emit digestKnown(path, digest);
}

void DigestCache::load()
{
    if (m_storePath.isEmpty())
        return;
    QFile file(m_storePath);
    if (file.size() > STORE_LIMIT || !file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("format")).toInt() != STORE_FORMAT)
        return;
    const QString folder = QFileInfo(m_storePath).path() + QLatin1Char('/');
    for (const QJsonValue &value : root.value(QLatin1String("files")).toArray()) {
        const QJsonObject obj = value.toObject();
        const QString path = obj.value(QLatin1String("path")).toString();
        const QString digest = obj.value(QLatin1String("sha256")).toString();
        const std::optional<qint64> size = signedField(obj, "size");
        const std::optional<qint64> mtime = signedField(obj, "mtimeNs");
        // Missing from the records of older launchers: they load, and match nothing.
        const std::optional<qint64> ctime = signedField(obj, "ctimeNs");
        const std::optional<quint64> inode = unsignedField(obj, "inode");
        const std::optional<quint64> device = unsignedField(obj, "device");
        // A record for a file elsewhere (the store copied along with a game directory) or one
        // with any field amiss could only mislead.
        if (!path.startsWith(folder) || keyOf(path) != path || !isHexDigest(digest) || !size
            || *size < 0 || !mtime || !inode || !device)
            continue;
        m_records.insert(
            path, Record { FileState { *size, *mtime, ctime, *inode, *device }, digest });
    }
}

void DigestCache::save(std::function<void()> then)
{
    if (m_storePath.isEmpty()) {
        if (then)
            then();
        return;
    }
    QJsonArray files;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        if (it->digest.isEmpty())
            continue;
        QJsonObject file {
            { QStringLiteral("path"), it.key() },
            { QStringLiteral("size"), QString::number(it->state.size) },
            { QStringLiteral("mtimeNs"), QString::number(it->state.mtimeNs) },
            { QStringLiteral("inode"), QString::number(it->state.inode) },
            { QStringLiteral("device"), QString::number(it->state.device) },
            { QStringLiteral("sha256"), it->digest },
        };
        if (it->state.ctimeNs)
            file.insert(QStringLiteral("ctimeNs"), QString::number(*it->state.ctimeNs));
        files.append(file);
    }
    const QJsonObject root { { QStringLiteral("format"), STORE_FORMAT },
        { QStringLiteral("files"), files } };
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // The commit waits for the disk, which is busy with the very reads that made the records:
    // never on this thread. One writer, so the last records written are the last made.
    m_writer.start([this, path = m_storePath, bytes, then = std::move(then)] {
        QDir().mkpath(QFileInfo(path).path());
        // Replaced as a whole: a crash mid-write leaves the previous records, never half of them.
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
            out.commit();
        if (then)
            m_poster->post(then);
    });
}
