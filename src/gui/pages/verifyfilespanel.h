#pragma once

#include <QWidget>

class InstallVerifier;
class QLabel;
class QPushButton;

// "Verify installed files" with its progress and outcome in a line beside it. No progress bar
// of its own: the play bar's is the window's only one.
class VerifyFilesPanel : public QWidget
{
    Q_OBJECT

public:
    explicit VerifyFilesPanel(InstallVerifier *verifier, QWidget *parent = nullptr);

private:
    void onFinished(const QStringList &damagedVersions, bool runtimeDamaged, const QString &remark);

    InstallVerifier *m_verifier = nullptr;
    QPushButton *m_button = nullptr;
    QLabel *m_result = nullptr;
};
