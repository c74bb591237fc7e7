/*
 * Swaps itself for the real page in two steps: showEvent() queues replace(), which builds the page
 * from the event loop.
 */
#include "gui/window/lazypage.h"

#include <QStackedWidget>

LazyPage::LazyPage(std::function<QWidget *()> build, QWidget *parent)
    : QWidget(parent)
    , m_build(std::move(build))
{
}

void LazyPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_build)
        return;
    // Not from inside the stack's own switch to this widget.
    QMetaObject::invokeMethod(this, &LazyPage::replace, Qt::QueuedConnection);
}

void LazyPage::replace()
{
    auto *stack = qobject_cast<QStackedWidget *>(parentWidget());
    // Repeated shows can queue several calls; the first clears m_build and later ones stop here.
    // Without a stack m_build is kept for another show.
    if (!m_build || !stack)
        return;
    QWidget *page = m_build();
    m_build = nullptr;
    const int index = stack->indexOf(this);
    const bool current = stack->currentWidget() == this;
    stack->insertWidget(index, page);
    if (current)
        stack->setCurrentWidget(page);
    stack->removeWidget(this);
    emit built(page);
    deleteLater();
}
