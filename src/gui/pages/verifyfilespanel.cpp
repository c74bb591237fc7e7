/*
 * Starts a check of the installed files and puts its progress and result into one label. The
 * button only calls start(); everything after that comes back through the verifier's progress and
 * finished signals. The button stays disabled from the click until onFinished(), so this panel
 * cannot start a second run over the first.
 */
#include "gui/pages/verifyfilespanel.h"

#include "base/versions/installverifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

VerifyFilesPanel::VerifyFilesPanel(InstallVerifier *verifier, QWidget *parent)
    : QWidget(parent)
    , m_verifier(verifier)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    auto *row = new QHBoxLayout;
    m_button = new QPushButton(tr("Verify installed files"), this);
    m_button->setObjectName(QStringLiteral("verifyFiles"));
    m_button->setToolTip(tr("Read every installed game version and the Java runtime again and "
                            "mark what is damaged for a new install"));
    row->addWidget(m_button);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("verifyResult"));
    // It names versions by the manifest's ids, which are never to be read as markup.
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    row->addWidget(m_result, 1);
    layout->addLayout(row);

    connect(m_button, &QPushButton::clicked, this, [this] {
        // Disabled before start(), so that onFinished() has the last word even if the verifier
        // reports at once.
        m_button->setEnabled(false);
        m_result->setText(tr("Verifying installed files... %1%").arg(0));
        m_verifier->start();
    });
    connect(m_verifier, &InstallVerifier::progress, this, [this](qint64 done, qint64 total) {
        // Multiplied before dividing, in 64 bits: 1 of 3 gives 100 / 3 = 33, where dividing first
        // would give 0. A total of 0 has nothing to read and counts as 100, which also avoids a
        // division by zero.
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        m_result->setText(tr("Verifying installed files... %1%").arg(percent));
    });
    connect(m_verifier, &InstallVerifier::finished, this, &VerifyFilesPanel::onFinished);
}

void VerifyFilesPanel::onFinished(
    const QStringList &damagedVersions, bool runtimeDamaged, const QString &remark)
{
    m_button->setEnabled(true);
    // Two damaged versions "a" and "b" give "a, b"; with none the string is empty and the branches
    // below do not use it.
    const QString versions = damagedVersions.join(QStringLiteral(", "));
    if (damagedVersions.isEmpty() && !runtimeDamaged)
        m_result->setText(tr("All installed files are intact."));
    else if (!runtimeDamaged)
        m_result->setText(tr("Damaged: %1. PLAY installs them again.").arg(versions));
    else if (damagedVersions.isEmpty())
        m_result->setText(tr("The Java runtime was damaged and has been removed. PLAY installs "
                             "it again."));
    else
        m_result->setText(tr("Damaged: %1 and the Java runtime, which has been removed. PLAY "
                             "installs them again.")
                              .arg(versions));
    // Appended to whichever of the four results was chosen, even the one that found no damage.
    if (!remark.isEmpty())
        m_result->setText(m_result->text() + QLatin1Char(' ') + remark);
}
