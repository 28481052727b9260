#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

// Widget tests run on the offscreen platform; a real widget can be built and
// shown without a display.
TEST(Halvex3Spine, OffscreenWidget)
{
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    QWidget w;
    w.resize(64, 48);
    w.show();
    EXPECT_TRUE(w.isVisible());
}
