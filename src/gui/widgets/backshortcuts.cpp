#include "gui/widgets/backshortcuts.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void addBackShortcuts(QWidget *page, std::function<void()> back)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Back);
    keys.prepend(QKeySequence(Qt::Key_Escape));
    for (const QKeySequence &sequence : keys) {
        auto *shortcut = new QShortcut(sequence, page);
        // Pages sit in one stack: only the page shown, with the focus inside it, answers.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, page, back);
    }
}
