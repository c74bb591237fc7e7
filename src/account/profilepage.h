#pragma once

#include <QWidget>

class AuthClient;

// Placeholder until the account page lands.
class ProfilePage : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilePage(AuthClient* auth, QWidget* parent = nullptr);
};
