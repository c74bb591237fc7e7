#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
struct LaunchProfile;
class VersionManager;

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
    QString status() const;
    void setProgress(qint64 received, qint64 total);
    void showProgress();
    void hideProgress();
    // PLAY is there only for a signed-in player.
    void setPlayVisible(bool visible);

    // Refills the selector with the profiles, then every version of the manifest, and selects
    // the stored active entry; none of that counts as the player's choice.
    void setEntries(const QList<LaunchProfile> &profiles,
        const VersionManager &versions,
        const QString &active);
    // Renews the mark of the version's entry.
    void relabelVersion(const VersionManager &versions, const QString &id);
    // The selected entry: a profile name or "version:<id>".
    QString selectedEntry() const;

signals:
    void playClicked();
    void cancelClicked();
    // The player chose another entry.
    void entryChosen(const QString &entry);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updatePlayButton();
    // The button keeps one width whatever it reads.
    void fixPlayWidth();
    void announceStatus();
    // PLAY's accessible name says what a press starts.
    void nameWhatPlays();

    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_selector = nullptr;
    QPushButton *m_play = nullptr;
    Action m_action = Action::Play;
    QLabel *m_signInHint = nullptr;
    bool m_busy = false;
    // Whether PLAY's fixed width fits the current style; measured only while it is shown.
    bool m_playWidthKnown = false;
    bool m_refilling = false;
};
