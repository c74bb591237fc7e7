#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
struct LaunchProfile;
class ManifestStore;
class VersionInstaller;

// The bar under the pages: status line, progress, the selector of profiles and versions, and
// PLAY. It shows what it is told; the play flow decides when it is busy.
class PlayBar : public QWidget
{
    Q_OBJECT

public:
    // What the PLAY button does: play, stop the running download, or nothing while the game runs.
    enum class Action { Play, Cancel, Running };
    Q_ENUM(Action)

    explicit PlayBar(QWidget *parent = nullptr);

    void setAction(Action action);
    Action action() const { return m_action; }

    // Busy: PLAY refused and the progress bar shown, with the status text.
    void setBusy(bool busy, const QString &text);
    bool isBusy() const { return m_busy; }
    void setStatus(const QString &text);
    // Busy with text for good: nothing else changes the status, the progress or PLAY after it
    // (the application is about to end).
    void setFinal(const QString &text);
    QString status() const;
    void setProgress(qint64 received, qint64 total);
    // The bar runs without a share until the next setProgress().
    void setProgressUnknown();
    // A new transfer: busy, with no share of the last one, until its size is known.
    void startTransfer();
    void showProgress();
    void hideProgress();
    // PLAY is there only for a signed-in player.
    void setPlayVisible(bool visible);

    // Refills the selector with the profiles, then every version of the manifest, and selects
    // the stored active entry; none of that counts as the player's choice.
    void setEntries(const QList<LaunchProfile> &profiles,
        const ManifestStore &manifest,
        const VersionInstaller &installer,
        const QString &active);
    // Renews the mark of the version's entry.
    void relabelVersion(
        const ManifestStore &manifest, const VersionInstaller &installer, const QString &id);
    // The selected entry: a profile name or "version:<id>".
    QString selectedEntry() const;

signals:
    void playClicked();
    void cancelClicked();
    // The player chose another entry.
    void entryChosen(const QString &entry);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updatePlayButton();
    // The button keeps one width whatever it reads.
    void fixPlayWidth();
    void announceStatus();
    // Shows as much of the status as fits in two lines, cut at a word; the whole of it is the
    // tooltip.
    void fitStatus();
    // PLAY's accessible name says what a press starts.
    void nameWhatPlays();

    QLabel *m_status = nullptr;
    QString m_statusText;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_selector = nullptr;
    QPushButton *m_play = nullptr;
    Action m_action = Action::Play;
    QLabel *m_signInHint = nullptr;
    bool m_busy = false;
    bool m_final = false;
    // Whether PLAY's fixed width fits the current style; measured only while it is shown.
    bool m_playWidthKnown = false;
    bool m_refilling = false;
};
