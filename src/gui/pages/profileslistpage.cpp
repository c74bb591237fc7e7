/*
 * Lists the launch profiles and turns clicks into requests; it changes no profile itself.
 * setProfiles() builds one row per profile and keeps the bare name in the item's user data, apart
 * from the text on show. That name is what the edit, play and delete signals carry, so whoever
 * receives them looks the profile up by name. After a change to the profiles the rows stay as they
 * were until setProfiles() is called again.
 */
#include "gui/pages/profileslistpage.h"

#include "base/profiles/launchprofile.h"
#include "gui/widgets/listactivator.h"
#include "gui/widgets/pageheader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives one row's text, for example "Main  -  1.2  Xmx 2048 MB", with the JVM arguments at the end
// if there are some. The strings go into one arg() call, which replaces them in a single pass: a
// "%2" typed into a profile name stays as it is instead of being filled in by a later call.
QString profileListText(const LaunchProfile &profile)
{
    const QString xmx = QString::number(profile.xmx);
    if (profile.extraJvmArgs.isEmpty())
        return ProfilesListPage::tr("%1  -  %2  Xmx %3 MB").arg(profile.name, profile.version, xmx);
    return ProfilesListPage::tr("%1  -  %2  Xmx %3 MB  %4")
        .arg(profile.name, profile.version, xmx, profile.extraJvmArgs);
}

}

ProfilesListPage::ProfilesListPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);

    auto *header = new QHBoxLayout;
    header->addWidget(pageHeader(tr("Profiles"), this));
    header->addStretch();
    auto *newButton = new QPushButton(tr("New Profile"), this);
    header->addWidget(newButton);
    layout->addLayout(header);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("profileList"));
    m_list->setAccessibleName(tr("Profiles"));
    layout->addWidget(m_list, 1);

    auto *buttons = new QHBoxLayout;
    auto *editButton = new QPushButton(tr("Edit"), this);
    auto *playButton = new QPushButton(tr("Play"), this);
    auto *deleteButton = new QPushButton(tr("Delete"), this);
    auto *backButton = new QPushButton(tr("← Back"), this);
    backButton->setAccessibleName(tr("Back"));
    // 90 pixels fit "← Back"; a longer translation gets what it needs. Left to the layout
    // rather than measured here: measuring a button styles it and looks up a font for the
    // arrow, before the page is ever shown.
    backButton->setMinimumWidth(90);
    // Fixed keeps the button from stretching in the row, while the vertical policy stays the
    // style's own.
    backButton->setSizePolicy(QSizePolicy::Fixed, backButton->sizePolicy().verticalPolicy());
    buttons->addWidget(editButton);
    buttons->addWidget(playButton);
    buttons->addWidget(deleteButton);
    buttons->addStretch();
    buttons->addWidget(backButton);
    layout->addLayout(buttons);

    auto *help = new QLabel(tr("A profile picks the version to play and how to launch it "
                               "(memory, JVM flags). Double-click to edit. Session arguments "
                               "(username/token) are managed by the launcher and cannot be "
                               "overridden."),
        this);
    help->setObjectName(QStringLiteral("status"));
    help->setWordWrap(true);
    layout->addWidget(help);

    connect(newButton, &QPushButton::clicked, this, &ProfilesListPage::newRequested);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        emit editRequested(item->data(Qt::UserRole).toString());
    });
    new ListActivator(m_list, [this](QListWidgetItem *item) {
        emit editRequested(item->data(Qt::UserRole).toString());
    });
    // Each button acts on the current item and does nothing without one.
    auto onCurrent = [this](void (ProfilesListPage::*request)(const QString &)) {
        // The signal to emit is captured when the button is connected, but the name is read at
        // each click, so the request follows the current row of that moment.
        return [this, request] {
            const QString name = currentName();
            if (!name.isEmpty())
                emit(this->*request)(name);
        };
    };
    connect(editButton, &QPushButton::clicked, this, onCurrent(&ProfilesListPage::editRequested));
    connect(playButton, &QPushButton::clicked, this, onCurrent(&ProfilesListPage::playRequested));
    connect(
        deleteButton, &QPushButton::clicked, this, onCurrent(&ProfilesListPage::deleteRequested));
    connect(backButton, &QPushButton::clicked, this, &ProfilesListPage::backRequested);
}

void ProfilesListPage::setProfiles(const QList<LaunchProfile> &profiles)
{
    // This drops the current item as well, so Edit, Play and Delete have nothing to act on until a
    // row becomes current again.
    m_list->clear();
    for (const LaunchProfile &profile : profiles) {
        // Giving the list as parent already appends the item; an addItem() call is not needed.
        auto *item = new QListWidgetItem(profileListText(profile), m_list);
        // The shown text cannot be split back reliably, as a name may itself contain the
        // separator.
        item->setData(Qt::UserRole, profile.name);
    }
}

QString ProfilesListPage::currentName() const
{
    QListWidgetItem *item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}
