/*
 * Turns a content folder into a Snapshot: the manifest's bytes, their gzip form and signature, and
 * the paths of the files to serve. build() either composes the manifest from content.json and the
 * files found, or takes a ready manifest file and checks that what it names on this server exists.
 * make() adds a signature to a composed manifest, and load() and reload() publish the result by
 * swapping m_current. A failed build returns null with a reason and leaves the published snapshot
 * in place. m_building lets one build run at a time, while m_mutex guards just the pointer, so
 * readers do not wait for hashing.
 */
#include "content.h"

#include "signing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <utility>
#include <zlib.h>

namespace {

// The keys of launcher builds, the same in content.json and in the manifest; both ways of building
// go through them.
const char *const LAUNCHER_ENTRIES[] = { "launcher", "launcherLinux", "launcherArchive" };

// Names that pass are used as path parts. Slashes are outside the set and "." and "..", which the
// pattern would let through, are refused by hand, so a name cannot lead out of its folder. An
// empty name fails as well.
bool isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return plain.match(name).hasMatch() && name != QLatin1String(".")
        && name != QLatin1String("..");
}

qint64 milliseconds(const JarDigests::File &file)
{
    // Nanoseconds to milliseconds: 5000000000 becomes 5000. A negative size marks a file that
    // could not be read; its 0 drops out when the largest time is taken for the serial.
    return file.size >= 0 ? file.modifiedNs / 1000000 : 0;
}

// A folder's modification time moves when a file is added, removed or renamed in it.
qint64 folderTime(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

// The whole file when it is no larger than `bound`; false with a reason.
bool readBounded(const QString &path, qint64 bound, QByteArray *data, QString *error)
{
    // One byte more than allowed is asked for, so an oversized file shows itself without being
    // loaded whole: with a bound of 1048576, getting 1048577 bytes means too large.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.read(bound + 1);
    if (data->size() > bound) {
        *error = QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(bound >> 20);
        return false;
    }
    // A failed read can look like a short or empty file, so the error state has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// A document that parses but is an array is refused too, since callers look up keys in it.
bool readObject(const QString &path, QJsonObject *object, QString *error)
{
    QByteArray data;
    if (!readBounded(path, Content::MAX_DOCUMENT_BYTES, &data, error))
        return false;
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    *object = doc.object();
    return true;
}

// The "serial" a document gives: a whole number from 0; -1 when it gives none, false when
// it gives anything else.
bool serialOf(const QJsonObject &object, const QString &path, qint64 *serial, QString *error)
{
    // A missing key and an explicit null differ: the first is undefined and gives -1, the second
    // is an error. JSON numbers are doubles, which hold whole numbers exactly up to 2^53, the
    // bound used here. 12 passes; 12.5, -1 and "12" do not.
    const QJsonValue value = object.value(QLatin1String("serial"));
    *serial = -1;
    if (value.isUndefined())
        return true;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 9007199254740992.0
        || std::floor(number) != number) {
        *error = QStringLiteral("%1: \"serial\" must be a whole number from 0").arg(path);
        return false;
    }
    *serial = static_cast<qint64>(number);
    return true;
}

// The runtime archive, when the folder has one.
void addRuntime(const QDir &root, Content::Snapshot *snapshot, QList<JarDigests::File> *files)
{
    // The first fitting file by name wins and the rest are ignored. Without the folder the list is
    // empty and runtimeFile stays empty, which callers read as "no runtime". The file is also
    // added to `files`, so that its digest is made with the others.
    const QFileInfoList runtimes =
        QDir(root.filePath(QStringLiteral("runtime"))).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &runtime : runtimes) {
        if (!isPlainName(runtime.fileName()) || runtime.fileName().endsWith(QLatin1String(".txt")))
            continue;
        snapshot->runtimeFile = runtime.absoluteFilePath();
        snapshot->runtimeName = runtime.fileName();
        snapshot->runtimeSize = runtime.size();
        files->append(JarDigests::stat(snapshot->runtimeFile));
        return;
    }
}

// Digests by path, from the files in the order they were hashed.
class Hashed
{
public:
    Hashed(JarDigests &digests, const QList<JarDigests::File> &files)
    {
        // Pairs files and hashes by position, so digests() must give one entry for each file in
        // the same order. An empty hash stands for an unreadable file; digest() reports that, and
        // a path that was not in the list, as a failure.
        const QStringList hashes = digests.digests(files);
        for (int i = 0; i < files.size(); ++i)
            m_digests.insert(files.at(i).path, hashes.at(i));
    }
    // False with a reason when the file could not be read.
    bool digest(const QString &path, QString *digest, QString *error) const
    {
        *digest = m_digests.value(path);
        if (digest->isEmpty())
            *error = QStringLiteral("Cannot read %1").arg(path);
        return !digest->isEmpty();
    }

private:
    QHash<QString, QString> m_digests;
};

// Works in three stages whose order matters: first it picks the jars, launcher builds and runtime
// to serve, then hashes them in one go, and last writes the manifest with the digests. The serial
// goes in just before the document is turned into bytes.
std::shared_ptr<Content::Snapshot> buildFromFolder(
    const Content::Source &source, JarDigests &digests, QString *error)
{
    const QDir root(source.folder);
    auto snapshot = std::make_shared<Content::Snapshot>();
    QJsonObject config;
    const QString configPath = root.filePath(QStringLiteral("content.json"));
    // Stays -1 when content.json is missing or gives no serial, and is then worked out from file
    // times below. A content.json that exists but cannot be used fails the build.
    qint64 serial = -1;
    if (QFileInfo::exists(configPath)
        && (!readObject(configPath, &config, error)
            || !serialOf(config, configPath, &serial, error)))
        return nullptr;

    const QString versionsPath = root.filePath(QStringLiteral("versions"));
    const QFileInfoList jars =
        QDir(versionsPath)
            .entryInfoList({ QStringLiteral("*.jar") }, QDir::Files, QDir::Name | QDir::Reversed);
    // Maps a version's id to its jar, the id being the file name without its last extension:
    // "1.2.jar" gives "1.2". Jars whose name is not plain are passed over without an error.
    QMap<QString, QString> available;
    for (const QFileInfo &jar : jars) {
        if (isPlainName(jar.completeBaseName()))
            available.insert(jar.completeBaseName(), jar.absoluteFilePath());
    }
    // The listed order when content.json gives one, else newest name first.
    QJsonArray order = config.value(QLatin1String("versions")).toArray();
    // Asks for the type, not for emptiness: an empty list in content.json publishes no versions,
    // while a missing one publishes all that were found.
    if (!config.value(QLatin1String("versions")).isArray()) {
        for (const QFileInfo &jar : jars) {
            if (available.contains(jar.completeBaseName()))
                order.append(QJsonObject { { QStringLiteral("id"), jar.completeBaseName() } });
        }
    }
    QList<JarDigests::File> files;
    QList<QJsonObject> entries;
    for (const QJsonValue &value : order) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        // Listed ids without a jar are skipped, so content.json may name versions not there yet.
        // Of an id listed twice the first entry counts.
        if (!available.contains(id) || snapshot->jars.contains(id))
            continue;
        const JarDigests::File jar = JarDigests::stat(available.value(id));
        if (jar.size < 0) {
            *error = QStringLiteral("Cannot read %1").arg(jar.path);
            return nullptr;
        }
        // The file's state is kept from here on, so the release date and the serial rest on the
        // same times that were handed over for hashing.
        snapshot->jars.insert(id, jar);
        files.append(jar);
        entries.append(entry);
    }

    // Launcher entries name files under launcher/; their address and digest are filled in here.
    const QDir launcherDir(root.filePath(QStringLiteral("launcher")));
    for (const char *key : LAUNCHER_ENTRIES) {
        const QString file =
            config.value(QLatin1String(key)).toObject().value(QLatin1String("file")).toString();
        if (file.isEmpty())
            continue;
        // Unlike a listed version without a jar, a launcher build that is named but absent stops
        // the whole build.
        if (!isPlainName(file) || !launcherDir.exists(file)) {
            *error =
                QStringLiteral("Launcher file %1 not found in %2").arg(file, launcherDir.path());
            return nullptr;
        }
        const QString path = launcherDir.absoluteFilePath(file);
        snapshot->launcherFiles.insert(file, path);
        files.append(JarDigests::stat(path));
    }
    addRuntime(root, snapshot.get(), &files);

    // Must come after the last append to `files`: a path added later would have no digest and fail
    // as unreadable.
    const Hashed hashed(digests, files);
    snapshot->files = static_cast<int>(files.size());
    snapshot->hashed = digests.lastHashed();

    QJsonArray versions;
    for (const QJsonObject &entry : entries) {
        const QString id = entry.value(QLatin1String("id")).toString();
        const JarDigests::File jar = snapshot->jars.value(id);
        QString digest;
        if (!hashed.digest(jar.path, &digest, error))
            return nullptr;
        // The entry's own date wins; otherwise the jar's modification time supplies it, in UTC so
        // that the server's time zone does not change the manifest.
        QString released = entry.value(QLatin1String("released")).toString();
        if (released.isEmpty())
            released = QDateTime::fromMSecsSinceEpoch(milliseconds(jar), Qt::UTC)
                           .date()
                           .toString(Qt::ISODate);
        // Just these four fields are published; anything else in the entry is left out. A plus
        // sign in an id is escaped, so "1.0+2" ends in "1.0%2B2.jar", which servedName() can turn
        // back.
        versions.append(QJsonObject {
            { QStringLiteral("id"), id },
            { QStringLiteral("url"),
                QString(source.publicUrl + QStringLiteral("/versions/")
                    + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral(".jar")) },
            { QStringLiteral("sha256"), digest },
            { QStringLiteral("released"), released },
        });
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("versions"), versions);
    // Without a list of news the manifest still gets an empty array. Keys of content.json that are
    // not copied here stay out of the manifest.
    manifest.insert(QStringLiteral("news"), config.value(QLatin1String("news")).toArray());
    for (const char *key : LAUNCHER_ENTRIES) {
        const QString name = QString::fromLatin1(key);
        if (!config.value(name).isObject())
            continue;
        // With a "file", that key is swapped for "url" and "sha256" and the remaining fields are
        // kept. Without one the entry is published as written, so it can bring an address and
        // digest of its own.
        QJsonObject entry = config.value(name).toObject();
        const QString file = entry.value(QLatin1String("file")).toString();
        if (!file.isEmpty()) {
            QString digest;
            if (!hashed.digest(snapshot->launcherFiles.value(file), &digest, error))
                return nullptr;
            entry.remove(QStringLiteral("file"));
            entry.insert(QStringLiteral("url"),
                QString(source.publicUrl + QStringLiteral("/launcher/") + file));
            entry.insert(QStringLiteral("sha256"), digest);
        }
        manifest.insert(name, entry);
    }
    // The runtime archive is not part of the manifest; its digest is kept in the snapshot alone,
    // and its time does not count towards the serial.
    if (!snapshot->runtimeFile.isEmpty()
        && !hashed.digest(snapshot->runtimeFile, &snapshot->runtimeSha256, error))
        return nullptr;

    // The newest change to what the manifest is made of, so two instances on the same files
    // agree and adding content never lowers it; content.json may set it instead.
    if (serial < 0) {
        // Folder times catch files added, removed or renamed, file times those rewritten in place.
        // With folders at 5000 and 6000, content.json at 4000 and a jar at 7000 the serial is
        // 7000. Missing folders and files count as 0.
        serial = std::max({ folderTime(versionsPath),
            folderTime(launcherDir.path()),
            milliseconds(JarDigests::stat(configPath)) });
        for (const JarDigests::File &jar : std::as_const(snapshot->jars))
            serial = std::max(serial, milliseconds(jar));
        for (const QString &path : std::as_const(snapshot->launcherFiles))
            serial = std::max(serial, milliseconds(JarDigests::stat(path)));
    }
    snapshot->serial = serial;
    manifest.insert(QStringLiteral("serial"), serial);
    snapshot->versions = static_cast<int>(versions.size());
    // The signature and the gzip form are made from these exact bytes, so the manifest must not
    // change after this.
    snapshot->manifest = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    return snapshot;
}

// The file a published address names on this server, under `prefix` ("/versions/"):
// its plain name, or empty when the address is not this server's.
QString servedName(const QString &url, const QString &publicUrl, const QString &prefix)
{
    // The public address followed by "/versions/1.0%2B2.jar" gives "1.0+2.jar". Decoding can bring
    // out slashes, so callers must put the result through isPlainName() before using it in a path.
    const QString start = publicUrl + prefix;
    if (!url.startsWith(start))
        return {};
    return QUrl::fromPercentEncoding(url.mid(start.size()).toUtf8());
}

std::shared_ptr<Content::Snapshot> readManifestFile(
    const Content::Source &source, JarDigests &digests, QString *error)
{
    // The file's bytes are kept as they are and the parsed object is used just for checks: writing
    // the JSON out again could change its layout, and a signature made over the file would no
    // longer match.
    auto snapshot = std::make_shared<Content::Snapshot>();
    QJsonObject manifest;
    if (!readBounded(source.manifestFile, Content::MAX_DOCUMENT_BYTES, &snapshot->manifest, error)
        || !readObject(source.manifestFile, &manifest, error)
        || !serialOf(manifest, source.manifestFile, &snapshot->serial, error))
        return nullptr;
    // A manifest without a serial counts as 0, so reload() has a number to compare.
    snapshot->serial = std::max<qint64>(snapshot->serial, 0);
    const QString signature = source.manifestFile + QStringLiteral(".sig");
    // The signature file is optional, but one that exists and cannot be read, or is too large,
    // fails the build instead of being left out.
    if (QFileInfo::exists(signature)
        && !readBounded(signature, Content::MAX_SIGNATURE_BYTES, &snapshot->signature, error))
        return nullptr;

    // Every jar and launcher build the manifest has this server serve must be here.
    const QDir root(source.folder);
    const QJsonArray versions = manifest.value(QLatin1String("versions")).toArray();
    for (const QJsonValue &value : versions) {
        const QJsonObject version = value.toObject();
        const QString url = version.value(QLatin1String("url")).toString();
        QString name = servedName(url, source.publicUrl, QStringLiteral("/versions/"));
        // Not an address of this server: such a version is fetched elsewhere and needs no jar
        // here.
        if (name.isEmpty())
            continue;
        // Takes off ".jar" before knowing that it is there; the check of the address below refuses
        // other endings before the name is stored. "1.2.jar" becomes "1.2", and a name of four
        // characters or fewer becomes empty, which isPlainName() refuses.
        name.chop(4);
        const QString path = root.filePath(QStringLiteral("versions/%1.jar").arg(name));
        const JarDigests::File jar = JarDigests::stat(path);
        if (!url.endsWith(QLatin1String(".jar")) || !isPlainName(name) || jar.size < 0) {
            *error = QStringLiteral("%1 names version %2 at %3, but %4 is not there")
                         .arg(source.manifestFile,
                             version.value(QLatin1String("id")).toString(),
                             url,
                             path);
            return nullptr;
        }
        // Keyed by the jar's name in the address, not by the manifest's "id", which may differ.
        snapshot->jars.insert(name, jar);
    }
    for (const char *key : LAUNCHER_ENTRIES) {
        const QString url =
            manifest.value(QLatin1String(key)).toObject().value(QLatin1String("url")).toString();
        const QString name = servedName(url, source.publicUrl, QStringLiteral("/launcher/"));
        if (name.isEmpty())
            continue;
        const QString path = root.filePath(QStringLiteral("launcher/%1").arg(name));
        if (!isPlainName(name) || !QFileInfo(path).isFile()) {
            *error = QStringLiteral("%1 names the launcher build %2, but %3 is not there")
                         .arg(source.manifestFile, url, path);
            return nullptr;
        }
        snapshot->launcherFiles.insert(name, path);
    }
    QList<JarDigests::File> files;
    addRuntime(root, snapshot.get(), &files);
    // Only the runtime archive is hashed here; jars and launcher builds are just looked up.
    const Hashed hashed(digests, files);
    snapshot->files = static_cast<int>(files.size());
    snapshot->hashed = digests.lastHashed();
    if (!snapshot->runtimeFile.isEmpty()
        && !hashed.digest(snapshot->runtimeFile, &snapshot->runtimeSha256, error))
        return nullptr;
    // Counts the versions listed, including those served elsewhere, so it can exceed the number of
    // jars.
    snapshot->versions = static_cast<int>(versions.size());
    return snapshot;
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream {};
    // 16 above the window bits asks for the gzip wrapper that Content-Encoding names.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the largest size the result can have, which lets a single deflate() call
    // finish. The buffer starts uninitialized and is cut to the bytes really written.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
        Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    // An empty result stands for failure, since gzip output has at least a header and trailer.
    return done ? out : QByteArray();
}

}

std::shared_ptr<Content::Snapshot> Content::build(
    const Source &source, JarDigests &digests, QString *error)
{
    // Needed in both modes: a ready manifest still has its jars, launcher builds and runtime
    // looked up in this folder.
    if (!QDir(source.folder).exists()) {
        *error = QStringLiteral("Content folder %1 does not exist").arg(source.folder);
        return nullptr;
    }
    std::shared_ptr<Snapshot> snapshot = source.manifestFile.isEmpty()
        ? buildFromFolder(source, digests, error)
        : readManifestFile(source, digests, error);
    // A failed compression leaves manifestGzip empty but does not fail the build; the plain
    // manifest is still there.
    if (snapshot)
        snapshot->manifestGzip = gzip(snapshot->manifest);
    return snapshot;
}

// Call with m_building held, as it uses the source, the signer and the digests that load() and
// reload() share. A ready manifest is not signed here, since its signature comes from the file
// beside it; with no loaded signer a composed one stays unsigned.
std::shared_ptr<Content::Snapshot> Content::make(QString *error)
{
    std::shared_ptr<Snapshot> next = build(m_source, m_digests, error);
    if (next && m_source.manifestFile.isEmpty() && m_signer && m_signer->isLoaded())
        next->signature = m_signer->sign(next->manifest);
    return next;
}

bool Content::load(const Source &source, const ManifestSigner *signer, QString *error)
{
    // Source and signer are stored before the build, so they stay set for a later reload() even
    // when this one fails. The signer is kept as a bare pointer and must outlive its use here;
    // null means no signing. Unlike reload(), this accepts a lower serial than the one served.
    std::lock_guard<std::mutex> building(m_building);
    m_source = source;
    m_signer = signer;
    std::shared_ptr<const Snapshot> next = make(error);
    if (!next)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::move(next);
    return true;
}

bool Content::reload(QString *error)
{
    std::lock_guard<std::mutex> building(m_building);
    std::shared_ptr<const Snapshot> next = make(error);
    if (!next)
        return false;
    // snapshot() locks m_mutex itself, so it has to be called before that lock is taken below, or
    // the thread would block on itself. m_building keeps another load from replacing the current
    // snapshot between the comparison and the swap. An equal serial is accepted: 7000 after 7000
    // passes, 6999 is refused.
    const std::shared_ptr<const Snapshot> current = snapshot();
    // Launchers that saw the current serial would refuse a lower one.
    if (current && next->serial < current->serial) {
        *error = QStringLiteral("the new manifest's serial %1 is below the %2 served now, and "
                                "launchers refuse a serial lower than one they saw")
                     .arg(next->serial)
                     .arg(current->serial);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::move(next);
    return true;
}

std::shared_ptr<const Content::Snapshot> Content::snapshot() const
{
    // Hands out shared ownership: a caller that holds the result keeps a matching manifest,
    // signature and file list even when a reload swaps in the next one meanwhile. Before the first
    // successful load() the result is null.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}
