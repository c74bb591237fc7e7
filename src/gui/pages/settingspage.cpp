/*
 * Edits the launcher's settings as a form that is separate from the store. The constructor copies
 * the stored values into the widgets once, and nothing reads them again later, so a change made
 * elsewhere does not appear in a page that already exists. save() writes them all back or, when a
 * running download forbids a new game directory, none of them. The owner has to report downloads
 * through setDownloadRunning() for that check to work.
 */
#include "gui/pages/settingspage.h"

#include "base/settings/settings.h"
#include "gui/widgets/pageheader.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SettingsPage::SettingsPage(QWidget *parent)
    : QWidget(parent)
{
    const Settings &settings = Settings::get();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->addWidget(pageHeader(tr("Settings"), this));

    auto *form = new QFormLayout;
    m_manifestUrl = new QLineEdit(settings.manifestUrl(), this);
    m_serverUrl = new QLineEdit(settings.serverUrl(), this);
    m_javaPath = new QLineEdit(settings.javaPath(), this);
    m_gameDir = new QLineEdit(settings.gameDir(), this);
    form->addRow(tr("Manifest URL:"), m_manifestUrl);
    form->addRow(tr("Auth server:"), m_serverUrl);
    form->addRow(tr("Java path:"), m_javaPath);
    form->addRow(tr("Game directory:"), m_gameDir);
    layout->addLayout(form);
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("settingsRefusal"));
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    layout->addWidget(m_refusal);
    // An empty layout that holds the place between the fields and the stretch, so that sections
    // added later land there and not below the buttons.
    m_sections = new QVBoxLayout;
    layout->addLayout(m_sections);
    layout->addStretch();

    // Beside the buttons, so that the page is no taller than the window's smallest height.
    auto *buttons = new QHBoxLayout;
    auto *afterPlayLabel = new QLabel(tr("After PLAY:"), this);
    m_afterPlay = new QComboBox(this);
    m_afterPlay->setObjectName(QStringLiteral("afterPlay"));
    afterPlayLabel->setBuddy(m_afterPlay);
    // In the order of Settings::AfterPlay.
    m_afterPlay->addItem(tr("Keep the launcher open"));
    m_afterPlay->addItem(tr("Minimise the launcher"));
    m_afterPlay->addItem(tr("Hide the launcher until the game closes"));
    // The index is the enum value itself, here and in save(): the second entry is index 1 and so
    // the enumerator with value 1. A new entry needs its enumerator at the same place.
    m_afterPlay->setCurrentIndex(static_cast<int>(settings.afterPlay()));
    buttons->addWidget(afterPlayLabel);
    buttons->addWidget(m_afterPlay);
    buttons->addStretch();
    auto *save = new QPushButton(tr("Save"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, &SettingsPage::save);
    connect(cancel, &QPushButton::clicked, this, &SettingsPage::cancelled);
}

void SettingsPage::setDownloadRunning(bool running)
{
    // Only recorded here; the field stays editable and the check waits for save(). The end of the
    // download also takes away a refusal that no longer applies.
    m_downloadRunning = running;
    if (!running)
        m_refusal->hide();
}

void SettingsPage::addSection(QWidget *section)
{
    section->setParent(this);
    m_sections->addWidget(section);
}

void SettingsPage::save()
{
    // The directory is compared trimmed, as it would be stored, so a stray space at its end does
    // not count as a change.
    Settings &s = Settings::get();
    // Refused as a whole, so the page still shows everything that was not saved.
    if (m_downloadRunning && m_gameDir->text().trimmed() != s.gameDir()) {
        m_refusal->setText(
            tr("The game directory cannot be changed while a download is running. Save again "
               "once it has finished."));
        m_refusal->show();
        return;
    }
    m_refusal->hide();
    s.setManifestUrl(m_manifestUrl->text().trimmed());
    s.setServerUrl(m_serverUrl->text().trimmed());
    s.setJavaPath(m_javaPath->text().trimmed());
    s.setGameDir(m_gameDir->text().trimmed());
    s.setAfterPlay(static_cast<Settings::AfterPlay>(m_afterPlay->currentIndex()));
    // After all the setters, so that a receiver reads the new values.
    emit saved();
}
