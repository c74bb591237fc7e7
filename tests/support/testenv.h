#pragma once

#include <QCoreApplication>
#ifdef TARNWICK_TEST_WIDGETS
#include <QApplication>
#endif
#include <QTest>

namespace TestEnv {

// Points HOME and the XDG folders at a fresh temporary folder, so no test ever
// touches the real user's settings or game directory. Call before any Qt object exists.
void isolate();

// The temporary folder isolate() created.
QString root();

// Sets the identity the launcher's main() sets, before anything reads settings.
void setIdentity();

// "http://127.0.0.1:<port>" with a port nobody listens on, so requests to it fail locally
// and at once (the window fetches the manifest and checks for updates when it starts).
QString closedAddress();

}

#define TARNWICK_TEST_MAIN_IMPL(TestObject, AppClass)                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnv::isolate();                                                                        \
        AppClass app(argc, argv);                                                                  \
        TestEnv::setIdentity();                                                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// Widgets: a QApplication. Services: a QCoreApplication.
#ifdef TARNWICK_TEST_WIDGETS
#define TARNWICK_TEST_MAIN(TestObject) TARNWICK_TEST_MAIN_IMPL(TestObject, QApplication)
#endif
#define TARNWICK_TEST_GUILESS_MAIN(TestObject) TARNWICK_TEST_MAIN_IMPL(TestObject, QCoreApplication)
