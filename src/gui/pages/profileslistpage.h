#pragma once

#include <QList>
#include <QWidget>

class QListWidget;
struct LaunchProfile;

// The list of launch profiles with New, Edit, Play, Delete and Back.
class ProfilesListPage : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilesListPage(QWidget *parent = nullptr);

    void setProfiles(const QList<LaunchProfile> &profiles);

signals:
    void newRequested();
    void editRequested(const QString &name);
    void playRequested(const QString &name);
    void deleteRequested(const QString &name);
    void backRequested();

private:
    // The profile name of the current item, or empty without one.
    QString currentName() const;

    QListWidget *m_list = nullptr;
};
