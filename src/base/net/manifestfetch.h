#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

// One fetch of the manifest and, when keys are trusted, of its detached signature beside it.
class ManifestFetch
{
public:
    struct Result
    {
        bool networkError = false; // the manifest itself could not be had
        QString errorString; // the refusal, or else the network's own text for that error
        QByteArray body;
        QByteArray signature; // as served, empty without keys or when it could not be had
        bool verified = false; // true without keys
    };
    using Done = std::function<void(const Result &)>;

    // Sends both requests at once; done runs once both have finished, in context's thread, and
    // never after context is gone.
    static void start(QNetworkAccessManager *network,
        const QNetworkRequest &request,
        const QList<QByteArray> &keys,
        QObject *context,
        Done done);
};
