#include "gui/window/playbar.h"

#include "base/profiles/launchprofile.h"
#include "base/versions/versionmanager.h"
#include "gui/theme/themecombobox.h"
#include "gui/widgets/versionlabel.h"

#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

PlayBar::PlayBar(QWidget *parent)
    : QWidget(parent)
{
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 6, 12, 12);
    m_status = new QLabel(tr("Checking for versions..."), this);
    m_status->setObjectName(QStringLiteral("status"));
    // Server texts (errors, names) end up here; never let them render as markup.
    m_status->setTextFormat(Qt::PlainText);
    bar->addWidget(m_status, 1);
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
    m_busy = busy;
    if (m_action == Action::Play)
        m_play->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_status->setText(text);
    announceStatus();
}

void PlayBar::setStatus(const QString &text)
{
    m_status->setText(text);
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
    return m_status->text();
}

void PlayBar::setProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return;
    m_progress->setMaximum(100);
    m_progress->setValue(static_cast<int>(received * 100 / total));
}

void PlayBar::showProgress()
{
    m_progress->show();
}

void PlayBar::hideProgress()
{
    m_progress->hide();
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

void PlayBar::setEntries(
    const QList<LaunchProfile> &profiles, const VersionManager &versions, const QString &active)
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
    for (const GameVersion &version : versions.versions())
        m_selector->addItem(versionLabel(versions, version), versionEntry(version.id));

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

void PlayBar::relabelVersion(const VersionManager &versions, const QString &id)
{
    ::relabelVersion(m_selector, versions, id, versionEntry(id));
}

QString PlayBar::selectedEntry() const
{
    return m_selector->currentData(Qt::UserRole).toString();
}
