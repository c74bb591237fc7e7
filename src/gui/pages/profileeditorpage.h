#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class ManifestStore;
class VersionInstaller;
struct LaunchProfile;

// Creates or edits one launch profile; the store checks what is saved.
class ProfileEditorPage : public QWidget
{
    Q_OBJECT

public:
    ProfileEditorPage(const ManifestStore *manifest,
        const VersionInstaller *installer,
        QWidget *parent = nullptr);

    // Fills the form with the profile, or with a new profile's defaults for null.
    void edit(const LaunchProfile *profile);

signals:
    // The profile was stored under this name.
    void saved(const QString &name);
    void cancelled();

private:
    void save();

    const ManifestStore *m_manifest = nullptr;
    const VersionInstaller *m_installer = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_version = nullptr;
    QSpinBox *m_xms = nullptr;
    QSpinBox *m_xmx = nullptr;
    QLineEdit *m_extraArgs = nullptr;
    QLabel *m_error = nullptr;
    // The stored name of the profile being edited; empty for a new one.
    QString m_editingName;
};
