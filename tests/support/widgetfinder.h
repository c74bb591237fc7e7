#pragma once

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QToolButton>

// Finds widgets the way a user does, by what they show. Searches every descendant of root;
// objectName, when given, narrows the search to widgets of that name.
namespace WidgetFinder {

// Every T under root whose text() is text, in findChildren order.
template <typename T>
QList<T *> findAllByText(const QObject *root, const QString &text, const QString &objectName = {})
{
    QList<T *> found;
    if (!root)
        return found;
    const QList<T *> all = objectName.isEmpty() ? root->template findChildren<T *>()
                                                : root->template findChildren<T *>(objectName);
    for (T *widget : all) {
        if (widget->text() == text)
            found.append(widget);
    }
    return found;
}

// The first T under root whose text() is text; nullptr when there is none.
template <typename T>
T *findByText(const QObject *root, const QString &text, const QString &objectName = {})
{
    const QList<T *> found = findAllByText<T>(root, text, objectName);
    return found.isEmpty() ? nullptr : found.constFirst();
}

inline QPushButton *findButton(const QObject *root, const QString &text)
{
    return findByText<QPushButton>(root, text);
}

// The window's navigation buttons share one object name.
inline QToolButton *findNavButton(const QObject *root, const QString &text)
{
    return findByText<QToolButton>(root, text, QStringLiteral("navButton"));
}

inline QLineEdit *findByPlaceholder(const QObject *root, const QString &placeholder)
{
    if (!root)
        return nullptr;
    const QList<QLineEdit *> fields = root->findChildren<QLineEdit *>();
    for (QLineEdit *field : fields) {
        if (field->placeholderText() == placeholder)
            return field;
    }
    return nullptr;
}

}
