#include "gui/widgets/pageheader.h"

#include <QLabel>

QLabel *pageHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Its own style sheet: the application's body size for every widget outranks a set font.
    label->setStyleSheet(QStringLiteral("QLabel { font-size:14pt; font-weight:bold; }"));
    return label;
}
