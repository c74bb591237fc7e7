#pragma once

#include <QWidget>

class QLineEdit;
class QVBoxLayout;

// The four settings the player may change. The fields keep what was typed; only Save reaches
// the store.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);

    // Adds a part of its own (taking it over) between the fields and the buttons.
    void addSection(QWidget *section);

signals:
    // The fields were written to the settings.
    void saved();
    void cancelled();

private:
    void save();

    QLineEdit *m_manifestUrl = nullptr;
    QLineEdit *m_serverUrl = nullptr;
    QLineEdit *m_javaPath = nullptr;
    QLineEdit *m_gameDir = nullptr;
    QVBoxLayout *m_sections = nullptr;
};
