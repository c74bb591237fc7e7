#pragma once

#include <QWidget>

#include <functional>

// Holds a page stack's place for a page that is costly to build (the account page with its
// OpenGL preview). When first shown it builds the page and puts it in its own place in the
// stack, at the same index, then goes away; so the window's first paint never waits for it.
class LazyPage : public QWidget
{
    Q_OBJECT

public:
    explicit LazyPage(std::function<QWidget *()> build, QWidget *parent = nullptr);

signals:
    // The page now stands in the stack where this stood.
    void built(QWidget *page);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void replace();

    std::function<QWidget *()> m_build;
};
