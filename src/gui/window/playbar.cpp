#include "gui/window/playbar.h"

#include "base/profiles/launchprofile.h"
#include "base/versions/manifeststore.h"
#include "gui/theme/themecombobox.h"
#include "gui/widgets/versionlabel.h"

#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

PlayBar::PlayBar(QWidget *parent)
    : QWidget(parent)
{
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 6, 12, 12);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    // Server texts (errors, names) end up here; never let them render as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // A long status is cut to the room left; it never pushes the progress bar or the selector.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setMinimumWidth(0);
    bar->addWidget(m_status, 1);
    m_statusText = tr("Checking for versions...");
    fitStatus();
    m_status->installEventFilter(this);
    m_progress = new QProgressBar(this);
    m_progress->setFixedWidth(180);
    m_progress->setAccessibleName(tr("Download progress"));
    m_progress->hide();
    bar->addWidget(m_progress);
    m_selector = new ThemeComboBox(this);
    m_selector->setMinimumWidth(200);
    m_selector->setAccessibleName(tr("Version or profile to play"));
    // On Linux a selector is read by its current entry; this says what the entry is for.
    m_selector->setAccessibleDescription(tr("Version or profile to play"));
    connect(m_selector, &QComboBox::currentIndexChanged, this, [this](int index) {
        nameWhatPlays();
        if (m_refilling)
            return;
        // Index -1 and the separator carry no data.
        const QString entry = m_selector->itemData(index, Qt::UserRole).toString();
        if (!entry.isEmpty())
            emit entryChosen(entry);
    });
    bar->addWidget(m_selector);
    m_play = new QPushButton(tr("PLAY"), this);
    m_play->setObjectName(QStringLiteral("playButton"));
    m_play->setEnabled(false);
    m_play->hide();
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_action == Action::Cancel)
            emit cancelClicked();
        else if (m_action == Action::Play)
            emit playClicked();
    });
    bar->addWidget(m_play);
    // Where PLAY is missing, the player learns why.
    m_signInHint = new QLabel(tr("Log in to play"), this);
    m_signInHint->setObjectName(QStringLiteral("signInHint"));
    bar->addWidget(m_signInHint);
}

void PlayBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        m_playWidthKnown = false;
        if (!m_play->isHidden())
            fixPlayWidth();
    }
}

bool PlayBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_status && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitStatus();
    return QWidget::eventFilter(watched, event);
}

void PlayBar::fitStatus()
{
    // Two lines, whatever the status reads: the bar keeps its height.
    const QFontMetrics metrics = m_status->fontMetrics();
    m_status->setText(QStringLiteral("M\nM"));
    const int height = m_status->heightForWidth(qMax(m_status->width(), 100));
    m_status->setFixedHeight(height);
    const int width = m_status->width();
    auto fits = [this, width, height](const QString &text) {
        m_status->setText(text);
        return m_status->heightForWidth(width) <= height
            && m_status->fontMetrics().horizontalAdvance(text.section(QLatin1Char(' '), -1))
            <= m_status->contentsRect().width();
    };
    // Until the layout gives it its width, the label's size says nothing.
    const bool whole = !m_status->isVisible() || fits(m_statusText);
    if (!whole) {
        // Whole words as long as they fit, then the mark that there is more.
        const QString more = QStringLiteral("\u2026");
        QString words = m_statusText;
        do {
            const int blank = words.lastIndexOf(QLatin1Char(' '));
            words = blank > 0 ? words.left(blank) : QString();
        } while (!words.isEmpty() && !fits(words + more));
        if (words.isEmpty())
            m_status->setText(metrics.elidedText(m_statusText, Qt::ElideRight, width));
    } else {
        m_status->setText(m_statusText);
    }
    m_status->setToolTip(whole ? QString() : m_statusText);
    m_status->setAccessibleName(m_statusText);
    m_status->setAccessibleDescription(m_statusText);
}

void PlayBar::startTransfer()
{
    m_progress->setRange(0, 0);
    m_progress->show();
}

void PlayBar::fixPlayWidth()
{
    m_playWidthKnown = true;
    m_play->ensurePolished();
    const QString shown = m_play->text();
    int width = 0;
    for (const QString &text : { tr("PLAY"), tr("Cancel"), tr("Running") }) {
        m_play->setText(text);
        width = qMax(width, m_play->sizeHint().width());
    }
    m_play->setText(shown);
    m_play->setFixedWidth(width);
}

void PlayBar::setAction(Action action)
{
    if (m_final)
        return;
    m_action = action;
    switch (action) {
    case Action::Play:
        m_play->setText(tr("PLAY"));
        break;
    case Action::Cancel:
        m_play->setText(tr("Cancel"));
        break;
    case Action::Running:
        m_play->setText(tr("Running"));
        break;
    }
    updatePlayButton();
    nameWhatPlays();
}

void PlayBar::updatePlayButton()
{
    switch (m_action) {
    case Action::Play:
        m_play->setEnabled(!m_busy && m_selector->count() > 0);
        return;
    case Action::Cancel:
        m_play->setEnabled(true);
        return;
    case Action::Running:
        // A second copy with the same session would break the first one's session.
        m_play->setEnabled(false);
        return;
    }
}

void PlayBar::setBusy(bool busy, const QString &text)
{
    if (m_final)
        return;
    m_busy = busy;
    if (m_action == Action::Play)
        m_play->setEnabled(!busy);
    m_progress->setVisible(busy);
    setStatus(text);
}

void PlayBar::setStatus(const QString &text)
{
    if (m_final)
        return;
    m_statusText = text;
    fitStatus();
    announceStatus();
}

void PlayBar::announceStatus()
{
    // Read out as it changes, not only when someone goes looking for it.
    QAccessibleEvent changed(m_status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void PlayBar::nameWhatPlays()
{
    const QString entry = m_selector->currentText();
    // While it cancels or shows the running game, the button is named by what it reads.
    const QString name =
        entry.isEmpty() || m_action != Action::Play ? m_play->text() : tr("Play %1").arg(entry);
    if (name == m_play->accessibleName())
        return;
    m_play->setAccessibleName(name);
    QAccessibleEvent changed(m_play, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QString PlayBar::status() const
{
    return m_statusText;
}

void PlayBar::setProgress(qint64 received, qint64 total)
{
    if (m_final)
        return;
    if (total <= 0) {
        m_progress->setRange(0, 0);
        return;
    }
    m_progress->setMinimum(0);
    m_progress->setMaximum(100);
    m_progress->setValue(static_cast<int>(received * 100 / total));
}

void PlayBar::setProgressUnknown()
{
    m_progress->setRange(0, 0);
}

void PlayBar::showProgress()
{
    if (m_final)
        return;
    if (m_progress->isHidden())
        m_progress->setRange(0, 0);
    m_progress->show();
}

void PlayBar::hideProgress()
{
    if (!m_final)
        m_progress->hide();
}

void PlayBar::setFinal(const QString &text)
{
    m_final = false;
    setAction(Action::Play);
    setBusy(true, text);
    m_final = true;
}

void PlayBar::setPlayVisible(bool visible)
{
    // Measured when first shown: measuring styles the button and loads its bold font, work the
    // window's first frame need not wait for while nobody is signed in.
    if (visible && !m_playWidthKnown)
        fixPlayWidth();
    m_play->setVisible(visible);
    m_signInHint->setVisible(!visible);
}

void PlayBar::setEntries(const QList<LaunchProfile> &profiles,
    const ManifestStore &manifest,
    const VersionInstaller &installer,
    const QString &active)
{
    const bool wasRefilling = m_refilling;
    m_refilling = true;
    m_selector->clear();
    for (const LaunchProfile &profile : profiles) {
        m_selector->addItem(
            profile.name + QStringLiteral("  (") + profile.version + QStringLiteral(")"),
            profile.name);
    }
    if (!profiles.isEmpty())
        m_selector->insertSeparator(m_selector->count());
    for (const GameVersion &version : manifest.versions())
        m_selector->addItem(versionLabel(installer, version), versionEntry(version.id));

    int current = m_selector->count() > 0 ? 0 : -1;
    if (!active.isEmpty()) {
        for (int i = 0; i < m_selector->count(); ++i) {
            const QVariant data = m_selector->itemData(i, Qt::UserRole);
            if (data.isValid() && data.toString() == active) {
                current = i;
                break;
            }
        }
    }
    m_selector->setCurrentIndex(current);
    m_refilling = wasRefilling;

    // A refill during a download (the profiles page, a finished manifest fetch) must not
    // offer PLAY before the download ends.
    updatePlayButton();
}

void PlayBar::relabelVersion(
    const ManifestStore &manifest, const VersionInstaller &installer, const QString &id)
{
    ::relabelVersion(m_selector, manifest, installer, id, versionEntry(id));
}

QString PlayBar::selectedEntry() const
{
    return m_selector->currentData(Qt::UserRole).toString();
}
