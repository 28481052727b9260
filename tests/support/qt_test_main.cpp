// GoogleTest main for tests that drive real Qt widgets: one QApplication on
// the offscreen platform for the whole run.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // With TZ unset glibc re-reads its zone name on every local-time
    // conversion; naming the system zone once keeps that off the hot path
    // (and out of ThreadSanitizer's sight, which cannot see glibc's lock).
    if (!std::getenv("TZ"))
        setenv("TZ", ":/etc/localtime", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
