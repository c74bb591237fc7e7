/*
 * Makes a label in bold 14-point type, otherwise keeping its inherited font; the parent owns it.
 */
#include "gui/pageheader.h"

#include <QFont>
#include <QLabel>

QLabel *pageHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(14);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}
