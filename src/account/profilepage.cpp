/*
 * Hands the parent to QWidget and keeps no reference to the client.
 */
#include "profilepage.h"

ProfilePage::ProfilePage(AuthClient*, QWidget* parent)
    : QWidget(parent)
{
}
