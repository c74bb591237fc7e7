#pragma once

#include "jardigests.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>

class ManifestSigner;

// The published content: game jars, news, launcher builds and a Java runtime
// archive, read from one folder:
//   versions/<id>.jar     a game version (its digest is computed here)
//   content.json          optional: {"versions": [{"id", "released"}], "news": [...],
//                         "launcher"/"launcherLinux"/"launcherArchive": {...}, "serial": n}
//   launcher/<file>       launcher builds that the launcher entries name
//   runtime/<name>        one Java runtime archive (.tar.gz or .zip)
// The manifest is built from it, or, for a manifest built and signed elsewhere, read from a
// file and served exactly as it is, with the jars it names from the folder. It can be built
// again while requests go on: each request sees one whole snapshot, old or new.
class Content
{
public:
    struct Source
    {
        QString folder;
        QString publicUrl;
        QString manifestFile; // not empty: serve this manifest and its <file>.sig as given
    };
    struct Snapshot
    {
        QByteArray manifest;
        QByteArray manifestGzip; // the same, compressed once for every request that takes it
        QByteArray signature; // empty: unsigned
        qint64 serial = 0;
        int versions = 0;
        int files = 0; // files with a digest in this build
        int hashed = 0; // of them, those that had to be read
        QMap<QString, JarDigests::File> jars; // by version id, as they were when published
        QMap<QString, QString> launcherFiles;
        QString runtimeFile;
        QString runtimeName;
        QString runtimeSha256;
        qint64 runtimeSize = 0;
    };
    // Larger content.json or manifest files are refused.
    static constexpr qint64 MAX_DOCUMENT_BYTES = 64LL * 1024 * 1024;
    static constexpr qint64 MAX_SIGNATURE_BYTES = 4096;

    // Builds or reads the manifest and publishes it; `signer` (may be null) signs what is
    // built here and must outlive this object. False with a reason.
    bool load(const Source &source, const ManifestSigner *signer, QString *error);
    // The same source once more, hashing only new or changed files. On failure, or when the
    // serial would go down, the published snapshot stays and `error` says why.
    bool reload(QString *error);
    std::shared_ptr<const Snapshot> snapshot() const;

    // The snapshot for a source, built with `digests` (whose memory it updates).
    static std::shared_ptr<Snapshot> build(
        const Source &source, JarDigests &digests, QString *error);
    static QString sha256File(const QString &path) { return JarDigests::sha256File(path); }

private:
    std::shared_ptr<Snapshot> make(QString *error);

    Source m_source;
    const ManifestSigner *m_signer = nullptr;
    JarDigests m_digests;
    std::mutex m_building; // one build at a time
    mutable std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_current;
};
