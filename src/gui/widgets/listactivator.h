#pragma once

#include <QObject>

#include <functional>

class QListWidget;
class QListWidgetItem;

// Enter, Return and Space on a list's current item act as a click on it, so a list can be
// used from the keyboard alone. Items that can't be selected are passed over.
class ListActivator : public QObject
{
    Q_OBJECT

public:
    ListActivator(QListWidget *list, std::function<void(QListWidgetItem *)> activate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidget *m_list = nullptr;
    std::function<void(QListWidgetItem *)> m_activate;
};
