/*
 * Turns a form into one launch profile and back. edit() has to run before the page is used,
 * because it fills the fields, rebuilds the version box from the manifest and remembers the name
 * the profile is stored under. save() gathers the fields into a fresh profile and hands it to the
 * profile store together with that old name. The store decides: a refusal leaves the form as it is
 * and shows the error text, a success ends in the saved signal.
 */
#include "gui/pages/profileeditorpage.h"

#include "base/profiles/profilemanager.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"
#include "gui/theme/themecombobox.h"
#include "gui/theme/themespinbox.h"
#include "gui/widgets/backshortcuts.h"
#include "gui/widgets/pageheader.h"
#include "gui/widgets/versionlabel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QSpinBox *memorySpinBox(const char *objectName, QWidget *parent)
{
    auto *spin = new ThemeSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(objectName));
    // In megabytes, so the top is 64 GB. QSpinBox clamps what edit() sets: a stored 16 would show
    // as 32, and save() would then write 32.
    spin->setRange(32, 65536);
    spin->setSingleStep(1);
    // A free function has no tr() of its own; the page's puts the text in that class's translation
    // context.
    spin->setSuffix(ProfileEditorPage::tr(" MB"));
    return spin;
}

}

ProfileEditorPage::ProfileEditorPage(
    const ManifestStore *manifest, const VersionInstaller *installer, QWidget *parent)
    : QWidget(parent)
    , m_manifest(manifest)
    , m_installer(installer)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);

    auto *header = new QHBoxLayout;
    header->addWidget(pageHeader(tr("Profile"), this));
    header->addStretch();
    layout->addLayout(header);

    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("profileName"));
    form->addRow(tr("Name:"), m_name);
    m_version = new ThemeComboBox(this);
    m_version->setObjectName(QStringLiteral("profileVersion"));
    form->addRow(tr("Game version:"), m_version);
    // The install state may become known after edit() has filled the box, so the entry concerned
    // is relabelled then, without filling the box again.
    connect(m_installer, &VersionInstaller::installStateKnown, this, [this](const QString &id) {
        relabelVersion(m_version, *m_manifest, *m_installer, id, id);
    });

    auto *memoryRow = new QHBoxLayout;
    m_xms = memorySpinBox("profileXms", this);
    m_xmx = memorySpinBox("profileXmx", this);
    m_xms->setAccessibleName(tr("Initial memory (Xms)"));
    m_xmx->setAccessibleName(tr("Maximum memory (Xmx)"));
    memoryRow->addWidget(new QLabel(tr("Xms"), this));
    memoryRow->addWidget(m_xms);
    memoryRow->addWidget(new QLabel(tr("Xmx"), this));
    memoryRow->addWidget(m_xmx);
    memoryRow->addStretch();
    form->addRow(tr("Memory:"), memoryRow);

    m_extraArgs = new QLineEdit(this);
    m_extraArgs->setObjectName(QStringLiteral("profileExtraArgs"));
    m_extraArgs->setPlaceholderText(tr("-XX:+UseG1GC -XX:MaxGCPauseMillis=50 ..."));
    form->addRow(tr("Extra JVM args:"), m_extraArgs);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("status"));
    m_error->setWordWrap(true);
    m_error->hide();
    form->addRow(QString(), m_error);
    layout->addLayout(form);
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *saveButton = new QPushButton(tr("Save"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &ProfileEditorPage::save);
    connect(cancelButton, &QPushButton::clicked, this, &ProfileEditorPage::cancelled);
    addBackShortcuts(this, [this] {
        emit cancelled();
    });
}

void ProfileEditorPage::edit(const LaunchProfile *profile)
{
    // A copy, so that null and a real profile take the same path below and the pointer is not
    // needed after the call.
    const LaunchProfile shown = profile ? *profile : LaunchProfile();
    // Stays empty for a new profile even if the defaults carry a name; save() passes it on as the
    // old name.
    m_editingName = profile ? shown.name : QString();
    m_name->setText(shown.name);
    m_xms->setValue(shown.xms);
    m_xmx->setValue(shown.xmx);
    m_extraArgs->setText(shown.extraJvmArgs);
    m_error->clear();
    m_error->hide();

    m_version->clear();
    for (const GameVersion &version : m_manifest->versions())
        m_version->addItem(versionLabel(*m_installer, version), version.id);
    // Index 0 serves a new profile and a version the manifest does not list. With an empty
    // manifest it is -1, no selection, and save() then reads an empty version id.
    int selected = m_version->count() > 0 ? 0 : -1;
    if (profile) {
        for (int i = 0; i < m_version->count(); ++i) {
            if (m_version->itemData(i, Qt::UserRole).toString() == shown.version) {
                selected = i;
                break;
            }
        }
    }
    m_version->setCurrentIndex(selected);
}

void ProfileEditorPage::save()
{
    LaunchProfile profile;
    profile.name = m_name->text().trimmed();
    profile.version = m_version->currentData(Qt::UserRole).toString();
    profile.xms = m_xms->value();
    profile.xmx = m_xmx->value();
    profile.extraJvmArgs = m_extraArgs->text().trimmed();
    QString error;
    ProfileManager &store = ProfileManager::get();
    if (!store.save(profile, m_editingName, &error)) {
        m_error->setText(error);
        m_error->show();
        return;
    }
    // Every saved profile becomes the active one, which also carries it across a rename.
    store.setActiveProfile(profile.name);
    // Emitted last, so that a receiver finds the profile stored and already active.
    emit saved(profile.name);
}
