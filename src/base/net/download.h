#pragma once

#include "base/net/boundedreply.h"
#include "base/net/sizebound.h"
#include "base/net/transfermeter.h"

#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class BackgroundSha256;
class ResultPoster;
class QFile;
class QNetworkAccessManager;
class QTimer;

// One file fetched over HTTP(S) into a file on disk, as the jar, runtime and update downloads
// share it: streamed through SHA-256, with a stall limit, automatic retries with growing pauses
// after a lost connection, a time-out or a 5xx, a Range request that resumes from the bytes
// already written (and a fresh start when the server ignores it), and cancel.
//
// Redirects are followed here, not by Qt, so that every hop is a request of its own with the
// read buffer bound: at most MAX_REDIRECTS of them, to http and https only, never from https to
// plain http. Each attempt begins again at the first address.
//
// Every transfer ends: retries count only while the file does not get PROGRESS_STEP further, the
// fresh starts after a part the server would not continue are at most MAX_START_OVERS, all
// attempts together at most MAX_ATTEMPTS, and PROGRESS_STEP bytes must arrive within the
// progress limit.
//
// The file is created only once the first byte of a successful answer arrives, always as a new
// file of its own; a link, a folder or a file with other names found at its place is never
// written through, and a part that is one is removed (the link, not what it points to) and
// fetched afresh. A download started with an identity leaves its file behind when it is
// destroyed mid-way, together with a "<file>.source" note of that identity; the next start with
// the same identity resumes it.
//
// With a kind set, its SizeBound holds: an announced size above the bound or above the free
// disk space is refused before the body, and the bytes written are held to the announced size
// and the bound on every read. Only http and https addresses are fetched. A refusal removes the
// file.
class Download : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        Network, // the connection failed or was lost on every attempt
        Stalled, // no byte arrived within the stall limit on the last attempt
        Http, // an error answer of the server
        Write, // the file could not be written
        Refused, // the address, the size or the free space did not allow it; the text says which
    };
    Q_ENUM(Failure)

    static constexpr int MAX_REDIRECTS = 5;
    static constexpr int MAX_START_OVERS = 2;
    static constexpr int MAX_ATTEMPTS = 50;
    // How much further than ever before an attempt must get for the retries to count afresh,
    // and how much must arrive within the progress limit.
    static constexpr qint64 PROGRESS_STEP = 64 * 1024;

    explicit Download(QNetworkAccessManager *network, QObject *parent = nullptr);
    // Stops the transfer without a signal; see the class comment for what stays on disk.
    ~Download() override;

    // A transfer that receives nothing for this long is given up (default 60 s).
    void setStallTimeout(int msecs) { m_stallTimeout = msecs; }
    int stallTimeout() const { return m_stallTimeout; }
    // A transfer that receives less than PROGRESS_STEP for this long, across attempts and
    // pauses, is given up (default 300 s).
    void setProgressTimeout(int msecs) { m_progressTimeout = msecs; }
    // The pause before each retry; their number is the number of retries in a row that do not
    // get PROGRESS_STEP beyond what an earlier attempt had reached (default 2, 4, 8 s).
    void setRetryPauses(const QList<int> &msecs) { m_pauses = msecs; }
    QList<int> retryPauses() const { return m_pauses; }
    // Whether missing folders on the way to the file are made (default true).
    void setMakeFolders(bool make) { m_makeFolders = make; }
    // What the file is, for its bounds and refusal texts.
    void setKind(SizeBound::Kind kind) { m_bound.emplace(kind); }

    // Starts fetching url into path and returns at once. Ends in exactly one finished(),
    // failed() or cancelled().
    void start(const QUrl &url, const QString &path, const QByteArray &identity = {});
    // Stops the transfer and removes its file; emits cancelled().
    void cancel();
    bool isRunning() const { return m_running; }

    QString path() const { return m_path; }
    // The file's whole content's digest, valid after finished().
    QString hexDigest() const { return m_digest; }
    // Every address the request went through, its own first.
    QList<QUrl> urls() const { return m_urls; }
    // Bytes the last start found already on disk and kept.
    qint64 resumedFrom() const { return m_resumedFrom; }

    // The text of the stall failure for a limit of msecs.
    static QString stallText(int msecs);
    // The texts of the other bounds.
    static QString noProgressText(int msecs);
    static QString startOversText();
    static QString attemptsText(int attempts);
    static QString redirectsText();
    static QString insecureRedirectText();

signals:
    // Bytes of the whole file so far and its size (-1 while unknown), on each piece.
    void progress(qint64 received, qint64 total);
    // The same with speed and time left, a few times a second at most.
    void progressed(const TransferProgress &progress);
    // Bytes of a part kept from an earlier run hashed so far, before the request goes out.
    void checkingPart(qint64 hashed, qint64 kept);
    // Attempt `retry` of `retries` begins after a pause.
    void retrying(int retry, int retries);
    void finished();
    void failed(Download::Failure failure, const QString &error);
    void cancelled();

private:
    // The first attempt, once what is kept is known.
    void begin();
    // A new attempt, from the first address.
    void request();
    // One hop of the attempt, to m_current.
    void sendRequest();
    void followRedirect();
    void noteWritten(qint64 bytes);
    void stopTimers();
    void onReadyRead();
    void onFinished();
    void onProgress(qint64 received, qint64 total);
    bool acceptAnswer();
    void drain();
    void refuse(const QString &error);
    // The kind whose texts a refusal shows; a jar's without a kind.
    SizeBound::Kind kind() const { return m_bound ? m_bound->kind() : SizeBound::Kind::Jar; }
    qint64 announcedSize() const;
    // The announced size against the kind's bound and the free space; false once refused.
    bool checkAnnounced(SizeBound &bound, qint64 expected, qint64 kept);
    void startOver();
    bool resumeExisting();
    void keptPartChecked(qint64 kept, bool whole);
    // Ends the hashing of a kept part, if one runs; nothing of it is reported afterwards.
    void stopChecking();
    bool openFile(bool truncate);
    // Whether the path still names the file being written.
    bool fileInPlace() const;
    void retryOrFail(Failure failure, const QString &error);
    void fail(Failure failure, const QString &error);
    void stopReply();
    void removeFiles();
    QString sourcePath() const;

    QNetworkAccessManager *m_network = nullptr;
    QTimer *m_stall = nullptr;
    QTimer *m_pause = nullptr;
    QTimer *m_progressLimit = nullptr;
    ResultPoster *m_poster = nullptr;
    // The network manager may go first when both belong to the same owner.
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<BackgroundSha256> m_hash;
    // The thread hashing a kept part and what tells it to stop; the flag also names the run
    // whose results count.
    std::thread m_checker;
    std::shared_ptr<std::atomic<bool>> m_checking;
    TransferMeter m_meter;
    QElapsedTimer m_clock;
    qint64 m_lastReport = -1;

    QUrl m_url;
    // The address of the current hop.
    QUrl m_current;
    QString m_path;
    QByteArray m_identity;
    QList<QUrl> m_urls;
    QString m_digest;
    QList<int> m_pauses { 2000, 4000, 8000 };
    int m_stallTimeout = 60000;
    int m_progressTimeout = 300000;
    int m_retry = 0;
    int m_hops = 0;
    int m_attempts = 0;
    int m_startOvers = 0;
    // Bytes taken since the progress limit was last restarted.
    qint64 m_sinceProgress = 0;
    // Bytes in the file; the offset the current attempt asked to resume from.
    qint64 m_written = 0;
    qint64 m_offset = 0;
    qint64 m_resumedFrom = 0;
    // What the file held when the retries last counted afresh; an attempt that gets
    // PROGRESS_STEP further starts them afresh again.
    qint64 m_best = 0;
    // The whole size as the current answer announced it; -1 unknown.
    qint64 m_expected = -1;
    bool m_answerChecked = false;
    // The current answer's body belongs in the file (not an error page).
    bool m_keep = false;
    // The answer was of no use and a fresh request is on its way.
    bool m_startingOver = false;
    bool m_stalled = false;
    bool m_writeFailed = false;
    bool m_running = false;
    bool m_makeFolders = true;
    // The bound of the answer being written; none without a kind.
    std::optional<SizeBound> m_bound;
};
