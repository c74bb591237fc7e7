/*
 * Follows a game run through the launcher's signals and, when it ends, turns its newest output
 * into an explanation the player can read. Batches from gameLog go into a bounded buffer, which a
 * new command line empties. On an exit or a failed start the buffered lines are handed to
 * CrashDiagnosis, and the result decides whether the panel appears. The buttons and details() read
 * that stored result later, so they describe the latest diagnosis.
 */
#include "gui/console/crashpanel.h"

#include "base/game/gamelauncher.h"
#include "base/profiles/profilemanager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The causes show within the last lines of a run; the rest is not needed.
constexpr int KEPT_LINES = 200;

QLabel *outputLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("crashOutput"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // As in the console: a sheet of its own, since the application's family outranks a set font.
    label->setStyleSheet(QStringLiteral("QLabel { font-family:Consolas, monospace; }"));
    return label;
}

}

CrashPanel::CrashPanel(GameLauncher *games, QWidget *parent)
    : QFrame(parent)
    , m_run(KEPT_LINES)
{
    setObjectName(QStringLiteral("crashPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("crashTitle"));
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    m_line = outputLabel(this);
    column->addWidget(m_line);
    m_lastLines = outputLabel(this);
    column->addWidget(m_lastLines);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto *console = new QPushButton(tr("Show console"), this);
    connect(console, &QPushButton::clicked, this, [this] {
        // Read at the click, not when connected, so it is the line of the diagnosis now stored; it
        // may be empty.
        emit consoleRequested(m_diagnosis.line);
    });
    buttons->addWidget(console);
    auto *logs = new QPushButton(tr("Open logs folder"), this);
    connect(logs, &QPushButton::clicked, this, &CrashPanel::logsFolderRequested);
    buttons->addWidget(logs);
    auto *copy = new QPushButton(tr("Copy details"), this);
    connect(copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(details());
    });
    buttons->addWidget(copy);
    buttons->addStretch(1);
    auto *dismiss = new QPushButton(tr("Dismiss"), this);
    connect(dismiss, &QPushButton::clicked, this, &QWidget::hide);
    buttons->addWidget(dismiss);
    column->addLayout(buttons);
    hide();

    connect(games, &GameLauncher::gameLog, this, &CrashPanel::onLines);
    connect(games, &GameLauncher::gameExited, this, [this](int exitCode) {
        showDiagnosis(CrashDiagnosis::diagnose(runLines(), exitCode, false));
    });
    // No process ran, so there is no exit code: -1 fills its place and the last argument, true,
    // marks the failed start.
    connect(games, &GameLauncher::gameFailedToStart, this, [this] {
        showDiagnosis(CrashDiagnosis::diagnose(runLines(), -1, true));
    });
}

QString CrashPanel::details() const
{
    return m_diagnosis.details(m_profile);
}

void CrashPanel::onLines(const QString &lines, GameProcess::Stream stream)
{
    // A new run's command line: what came before belongs to an earlier run. The launcher's
    // own lines come one at a time, so the command line starts its batch.
    if (stream == GameProcess::Stream::Launcher && lines.startsWith(QLatin1String("> "))) {
        // Must come before the append below, so that the command line itself becomes the first
        // line of the new run.
        m_run.clear();
        hide();
        const QString active = ProfileManager::get().activeProfile();
        // Taken at the start of the run, so switching profiles during the game does not change
        // which one the explanation names. It is empty when the active profile cannot be found.
        m_profile = ProfileManager::get().find(active) ? active : QString();
    }
    m_run.append(lines, stream);
}

QList<CrashDiagnosis::Line> CrashPanel::runLines() const
{
    QList<CrashDiagnosis::Line> lines;
    lines.reserve(m_run.lines().size());
    for (const ConsoleBuffer::Line &line : m_run.lines())
        lines.append({ line.text, line.stream });
    return lines;
}

void CrashPanel::showDiagnosis(const CrashDiagnosis &diagnosis)
{
    // Stored before the check for a cause, so after a run without one details() no longer
    // describes an earlier crash.
    m_diagnosis = diagnosis;
    if (diagnosis.cause == CrashDiagnosis::Cause::None) {
        hide();
        return;
    }
    m_title->setText(diagnosis.title());
    m_text->setText(diagnosis.explanation(m_profile));
    m_line->setText(diagnosis.line);
    m_line->setVisible(!diagnosis.line.isEmpty());
    // The last lines stand in for an explanation only when the cause is unknown. With a known
    // cause their label is filled but stays hidden, and m_line shows the telling line if there is
    // one.
    const bool unknown = diagnosis.cause == CrashDiagnosis::Cause::Unknown;
    m_lastLines->setText(diagnosis.lastLines.join(QLatin1Char('\n')));
    m_lastLines->setVisible(unknown && !diagnosis.lastLines.isEmpty());
    show();
}
