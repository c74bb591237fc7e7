#pragma once

#include "base/game/consolebuffer.h"
#include "base/game/crashdiagnosis.h"

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class GameLauncher;

// A short explanation above the console when a game run fails: the likely cause in plain
// words, the output line that shows it, and the way to the console and the logs.
class CrashPanel : public QFrame
{
    Q_OBJECT

public:
    explicit CrashPanel(GameLauncher *games, QWidget *parent = nullptr);

    const CrashDiagnosis &diagnosis() const { return m_diagnosis; }
    // Everything the panel says, for a support request.
    QString details() const;

signals:
    // The console should show this line of the output (empty: just the console).
    void consoleRequested(QString line);
    void logsFolderRequested();

private:
    // A batch of lines joined by '\n', as GameLauncher::gameLog carries them.
    void onLines(const QString &lines, GameProcess::Stream stream);
    void showDiagnosis(const CrashDiagnosis &diagnosis);
    // The kept lines of the run, oldest first.
    QList<CrashDiagnosis::Line> runLines() const;

    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_line = nullptr;
    QLabel *m_lastLines = nullptr;

    // The current run's newest lines. They are split only for a diagnosis, so a flood costs
    // little more than a count.
    ConsoleBuffer m_run;
    QString m_profile;
    CrashDiagnosis m_diagnosis;
};
