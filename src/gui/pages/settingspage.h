#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The settings the player may change: four fields and what the window does after PLAY. The
// fields keep what was typed; only Save reaches the store.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);

    // While a download runs the game directory keeps its value: the download lands in the
    // folder it started in, and its launch would look in the new one.
    void setDownloadRunning(bool running);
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
    QComboBox *m_afterPlay = nullptr;
    QLabel *m_refusal = nullptr;
    bool m_downloadRunning = false;
    QVBoxLayout *m_sections = nullptr;
};
