// The profiles list and editor pages.
#include "gui/mainwindow.h"

#include "base/profilemanager.h"
#include "base/versionmanager.h"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// These are positions in m_pages, not ids. buildProfilePages() appends the list page and then the
// editor page, so 2 and 3 hold only if exactly two pages are already in the stack when it runs.
// Adding or moving a page ahead of them means changing these numbers too.
constexpr int LIST_PAGE = 2;
constexpr int EDITOR_PAGE = 3;
constexpr int HOME_PAGE = 0;

QLabel *headerLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(14);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// The caller gets a box already limited to its range; the value is filled in later by
// showProfileEditor(). The " MB" suffix is display only, so value() still returns the plain
// number.
QSpinBox *memorySpinBox(const char *objectName, QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(objectName));
    // QSpinBox clamps to this range, so a profile holding 16 is shown as 32 and saved as 32.
    // Without the call the default maximum of 99 would cut off ordinary memory sizes.
    spin->setRange(32, 65536);
    spin->setSingleStep(1);
    spin->setSuffix(MainWindow::tr(" MB"));
    return spin;
}

}

// Builds both pages once and wires their buttons; m_pages must already exist. No profile data is
// read here: populateProfiles() refreshes the list and showProfileEditor() fills the form each
// time it opens. The lambdas reach the widgets through members, so those must be assigned before
// the first click.
void MainWindow::buildProfilePages()
{
    // Created without a parent, as is the editor page below; m_pages takes ownership of both in
    // addWidget().
    auto *listPage = new QWidget;
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(12, 12, 12, 8);

    auto *listHeader = new QHBoxLayout;
    listHeader->addWidget(headerLabel(tr("Profiles"), listPage));
    listHeader->addStretch();
    auto *newButton = new QPushButton(tr("New Profile"), listPage);
    listHeader->addWidget(newButton);
    listLayout->addLayout(listHeader);

    m_profileList = new QListWidget(listPage);
    m_profileList->setObjectName(QStringLiteral("profileList"));
    // The stretch factor of 1 gives the list all spare height, keeping the buttons and help text
    // at the bottom.
    listLayout->addWidget(m_profileList, 1);

    auto *listButtons = new QHBoxLayout;
    auto *editButton = new QPushButton(tr("Edit"), listPage);
    auto *playButton = new QPushButton(tr("Play"), listPage);
    auto *deleteButton = new QPushButton(tr("Delete"), listPage);
    auto *backButton = new QPushButton(tr("← Back"), listPage);
    backButton->setFixedWidth(90);
    listButtons->addWidget(editButton);
    listButtons->addWidget(playButton);
    listButtons->addWidget(deleteButton);
    listButtons->addStretch();
    listButtons->addWidget(backButton);
    listLayout->addLayout(listButtons);

    m_profileHelp = new QLabel(tr("A profile picks the version to play and how to launch it "
                                  "(memory, JVM flags). Double-click to edit. Session arguments "
                                  "(username/token) are managed by the launcher and cannot be "
                                  "overridden."),
        listPage);
    m_profileHelp->setObjectName(QStringLiteral("status"));
    m_profileHelp->setWordWrap(true);
    listLayout->addWidget(m_profileHelp);

    auto *editorPage = new QWidget;
    auto *editorLayout = new QVBoxLayout(editorPage);
    editorLayout->setContentsMargins(12, 12, 12, 8);

    auto *editorHeader = new QHBoxLayout;
    editorHeader->addWidget(headerLabel(tr("Profile"), editorPage));
    editorHeader->addStretch();
    editorLayout->addLayout(editorHeader);

    auto *form = new QFormLayout;
    m_editName = new QLineEdit(editorPage);
    m_editName->setObjectName(QStringLiteral("profileName"));
    form->addRow(tr("Name:"), m_editName);
    m_editVersion = new QComboBox(editorPage);
    m_editVersion->setObjectName(QStringLiteral("profileVersion"));
    form->addRow(tr("Game version:"), m_editVersion);

    auto *memoryRow = new QHBoxLayout;
    m_editXms = memorySpinBox("profileXms", editorPage);
    m_editXmx = memorySpinBox("profileXmx", editorPage);
    memoryRow->addWidget(new QLabel(tr("Xms"), editorPage));
    memoryRow->addWidget(m_editXms);
    memoryRow->addWidget(new QLabel(tr("Xmx"), editorPage));
    memoryRow->addWidget(m_editXmx);
    memoryRow->addStretch();
    form->addRow(tr("Memory:"), memoryRow);

    m_editExtraArgs = new QLineEdit(editorPage);
    m_editExtraArgs->setObjectName(QStringLiteral("profileExtraArgs"));
    m_editExtraArgs->setPlaceholderText(tr("-XX:+UseG1GC -XX:MaxGCPauseMillis=50 ..."));
    form->addRow(tr("Extra JVM args:"), m_editExtraArgs);

    m_editError = new QLabel(editorPage);
    m_editError->setObjectName(QStringLiteral("status"));
    m_editError->setWordWrap(true);
    // Hidden until a save fails, and hidden again by showProfileEditor() whenever the form is
    // opened.
    m_editError->hide();
    form->addRow(QString(), m_editError);
    editorLayout->addLayout(form);
    editorLayout->addStretch();

    auto *editorButtons = new QHBoxLayout;
    editorButtons->addStretch();
    auto *saveButton = new QPushButton(tr("Save"), editorPage);
    auto *cancelButton = new QPushButton(tr("Cancel"), editorPage);
    editorButtons->addWidget(saveButton);
    editorButtons->addWidget(cancelButton);
    editorLayout->addLayout(editorButtons);

    // The order of these two calls must match LIST_PAGE and EDITOR_PAGE.
    m_pages->addWidget(listPage);
    m_pages->addWidget(editorPage);

    // Each list item carries its profile's key in Qt::UserRole, and the profile is looked up only
    // when the item is used. A key that find() no longer knows gives null, and the editor does not
    // open. Double-click and the Edit button share this path.
    auto editItem = [this](QListWidgetItem *item) {
        if (const LaunchProfile *profile =
                ProfileManager::get().find(item->data(Qt::UserRole).toString()))
            showProfileEditor(profile);
    };

    // A null profile opens the form for a new entry.
    connect(newButton, &QPushButton::clicked, this, [this] {
        showProfileEditor(nullptr);
    });
    connect(m_profileList, &QListWidget::itemDoubleClicked, this, editItem);
    connect(editButton, &QPushButton::clicked, this, [this, editItem] {
        if (QListWidgetItem *item = m_profileList->currentItem())
            editItem(item);
    });
    connect(playButton, &QPushButton::clicked, this, [this] {
        QListWidgetItem *item = m_profileList->currentItem();
        // While a download runs the play is refused; don't switch the entry it will launch.
        if (!item || m_downloading)
            return;
        // The launch takes the active profile, so the selected one has to be made active before
        // onPlayClicked() runs.
        ProfileManager::get().setActiveProfile(item->data(Qt::UserRole).toString());
        populateProfiles();
        onPlayClicked();
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        QListWidgetItem *item = m_profileList->currentItem();
        if (!item)
            return;
        ProfileManager::get().remove(item->data(Qt::UserRole).toString());
        populateProfiles();
    });
    connect(backButton, &QPushButton::clicked, this, [this] {
        m_pages->setCurrentIndex(HOME_PAGE);
    });
    // Collects the form into a profile and hands it to the store with m_editingName, which tells
    // an edit or a rename from a new entry. If the store refuses it, its message is shown and the
    // editor stays open with the input intact; the active profile changes only after a successful
    // save.
    connect(saveButton, &QPushButton::clicked, this, [this] {
        LaunchProfile profile;
        // The trimmed name is also the one made active below, so " Test " is both stored and
        // activated as "Test".
        profile.name = m_editName->text().trimmed();
        // Reads the id stored with the entry, not its label. With no entry selected currentData()
        // is an invalid QVariant, which becomes an empty string.
        profile.version = m_editVersion->currentData(Qt::UserRole).toString();
        profile.xms = m_editXms->value();
        profile.xmx = m_editXmx->value();
        profile.extraJvmArgs = m_editExtraArgs->text().trimmed();
        QString error;
        ProfileManager &store = ProfileManager::get();
        if (!store.save(profile, m_editingName, &error)) {
            m_editError->setText(error);
            m_editError->show();
            return;
        }
        // Every saved profile becomes the active one, which also carries it across a rename.
        store.setActiveProfile(profile.name);
        populateProfiles();
        m_pages->setCurrentIndex(HOME_PAGE);
    });
    // Returns to the list, while a successful save goes to the home page. The typed text needs no
    // reset, because showProfileEditor() overwrites each field before the page is shown again.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        m_pages->setCurrentIndex(LIST_PAGE);
    });
}

// Fills the form from the given profile, or from a default-constructed one when the pointer is
// null, and then switches to the editor page. The profile is copied, so the pointer is not kept
// after the call.
void MainWindow::showProfileEditor(const LaunchProfile *profile)
{
    const LaunchProfile shown = profile ? *profile : LaunchProfile();
    // Remembers the name the profile had on opening, since the name field may be changed before
    // Save. Empty stands for a new profile.
    m_editingName = profile ? shown.name : QString();
    m_editName->setText(shown.name);
    m_editXms->setValue(shown.xms);
    m_editXmx->setValue(shown.xmx);
    m_editExtraArgs->setText(shown.extraJvmArgs);
    m_editError->clear();
    m_editError->hide();

    m_editVersion->clear();
    for (const GameVersion &version : m_versions->versions()) {
        QString text = version.id;
        if (m_versions->isInstalled(version.id)) {
            text += m_versions->needsInstall(version) ? tr("  (update available)")
                                                      : tr("  (installed)");
        }
        // The second argument is stored under Qt::UserRole. Both the search below and Save read
        // the id from there, so the text added to the label never ends up in a profile.
        m_editVersion->addItem(text, version.id);
    }
    // Starts at the first entry, or at -1 (nothing selected) when the list is empty. If the
    // profile's version is third in the list, the loop stops at i = 2; if it is not listed, the
    // first entry stays selected.
    int selected = m_editVersion->count() > 0 ? 0 : -1;
    if (profile) {
        for (int i = 0; i < m_editVersion->count(); ++i) {
            if (m_editVersion->itemData(i, Qt::UserRole).toString() == shown.version) {
                selected = i;
                break;
            }
        }
    }
    m_editVersion->setCurrentIndex(selected);

    m_pages->setCurrentIndex(EDITOR_PAGE);
}
