#pragma once

#include <QList>
#include <QString>

// Replaces the files of a launcher folder by a new bundle in one step that can be undone. The
// new bundle is unpacked into a private folder inside the launcher folder (same filesystem, so
// every move is a rename); commit() then moves its entries over their places, keeping the old
// ones aside, and puts everything back if any move fails. Until commit() the launcher folder
// is untouched; after a failure or rollback() it holds exactly what it held before.
class BundleSwap
{
public:
    explicit BundleSwap(const QString &dir);
    // Removes the private folder with whatever it still holds (the old entries once committed).
    ~BundleSwap();
    BundleSwap(const BundleSwap &) = delete;
    BundleSwap &operator=(const BundleSwap &) = delete;

    // The private folder's name in the launcher folder: one exact name, so that a killed run's
    // is known for what it is and nothing else is ever taken for it.
    static QString privateName() { return QStringLiteral(".tarnwick-bundle"); }

    // Makes the private folder; false when the launcher folder is not writable or another
    // update is being staged in it (or a killed one's folder is still there).
    bool create();
    // Where the new bundle is to be unpacked; it exists once create() succeeded.
    QString stagingDir() const;

    // Moves every staged entry into the launcher folder. A folder already there is used only
    // when it resolves inside the launcher folder; a file never replaces a folder.
    bool commit();
    // Undoes a successful commit().
    void rollback();

private:
    struct Step
    {
        QString relative;
        bool createdDir = false; // a folder made for the new bundle
        bool replaced = false; // an old entry was moved aside first
        int mode = 0; // a made folder's stored permission bits
    };

    bool placeDir(const QString &relative, int mode);
    bool placeEntry(const QString &relative);

    QString m_dir;
    QString m_canonicalDir;
    QString m_private;
    QList<Step> m_done;
};
