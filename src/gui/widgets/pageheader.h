#pragma once

#include <QString>

class QLabel;
class QWidget;

// A page's bold title.
QLabel *pageHeader(const QString &text, QWidget *parent);
