/*
 * Takes a list's key presses through an event filter and hands the current item to a callback,
 * consuming the key so the list doesn't handle it as well.
 */
#include "gui/widgets/listactivator.h"

#include <QKeyEvent>
#include <QListWidget>

ListActivator::ListActivator(QListWidget *list, std::function<void(QListWidgetItem *)> activate)
    : QObject(list)
    , m_list(list)
    , m_activate(std::move(activate))
{
    list->installEventFilter(this);
}

bool ListActivator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Keypad Enter carries KeypadModifier, so that bit is ignored; Ctrl, Shift or Alt leaves the
    // key to the list.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        break;
    default:
        return false;
    }
    QListWidgetItem *item = m_list->currentItem();
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return false;
    m_activate(item);
    return true;
}
