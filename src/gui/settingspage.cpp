// The settings page.
#include "gui/mainwindow.h"
#include "base/settings.h"
#include "base/versionmanager.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// Builds the page once and appends it to m_pages, which must already exist. The fields are filled
// from the store only here; showing the page again does not reload them.
void MainWindow::buildSettingsPage()
{
    Settings &settings = Settings::get();
    // Has no parent until addWidget() at the end hands it to m_pages.
    m_settingsPage = new QWidget;
    auto *layout = new QVBoxLayout(m_settingsPage);
    layout->setContentsMargins(12, 12, 12, 8);

    auto *header = new QLabel(tr("Settings"), m_settingsPage);
    QFont headerFont = header->font();
    headerFont.setPointSize(14);
    headerFont.setWeight(QFont::Bold);
    header->setFont(headerFont);
    layout->addWidget(header);

    auto *form = new QFormLayout;
    m_manifestUrlEdit = new QLineEdit(settings.manifestUrl(), m_settingsPage);
    m_serverUrlEdit = new QLineEdit(settings.serverUrl(), m_settingsPage);
    m_javaPathEdit = new QLineEdit(settings.javaPath(), m_settingsPage);
    m_gameDirEdit = new QLineEdit(settings.gameDir(), m_settingsPage);
    form->addRow(tr("Manifest URL:"), m_manifestUrlEdit);
    form->addRow(tr("Auth server:"), m_serverUrlEdit);
    form->addRow(tr("Java path:"), m_javaPathEdit);
    form->addRow(tr("Game directory:"), m_gameDirEdit);
    layout->addLayout(form);
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *save = new QPushButton(tr("Save"), m_settingsPage);
    auto *cancel = new QPushButton(tr("Cancel"), m_settingsPage);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Copies the four fields, stripped of surrounding spaces, into the store, then returns to the
    // first page of the stack. An emptied field is passed on as an empty string.
    connect(save, &QPushButton::clicked, this, [this] {
        Settings &s = Settings::get();
        s.setManifestUrl(m_manifestUrlEdit->text().trimmed());
        s.setServerUrl(m_serverUrlEdit->text().trimmed());
        s.setJavaPath(m_javaPathEdit->text().trimmed());
        s.setGameDir(m_gameDirEdit->text().trimmed());
        // Must follow the setters, so that a changed manifest URL is already stored when the
        // refresh starts.
        m_versions->refreshManifest();
        m_pages->setCurrentIndex(0);
        m_status->setText(tr("Settings saved"));
    });
    // The fields keep what was typed; only Save reaches the store.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_pages->setCurrentIndex(0);
    });

    // The page's index is the number of pages added before it, so the place of this call in the
    // build order matters to code that uses fixed indices.
    m_pages->addWidget(m_settingsPage);
}
