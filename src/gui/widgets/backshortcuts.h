#pragma once

#include <functional>

class QWidget;

// Escape and the platform's Back keys (Alt+Left) run `back` while focus is on the page.
void addBackShortcuts(QWidget *page, std::function<void()> back);
