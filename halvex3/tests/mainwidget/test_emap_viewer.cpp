// The main window and its e-map viewer: created hidden at start-up, shown by
// sig_ShowEmap and by the tools panel, and the live-view controller's alarm
// entries (called on the dispatcher thread) reach its map on the GUI thread.
#include "mainwidget_fixture.h"

#include "emap/emapdlg.h"
#include "emap/emapservices.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"

#include <QImage>
#include <QTest>

#include <thread>

using namespace mw;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

TEST_F(MainWidgetTest, TheEMapViewerIsCreatedHiddenAndTakesAlarmsFromTheDispatcherThread)
{
    const std::string maps = tmp.file("User/velum/maps");
    std::filesystem::create_directories(maps);
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(QString::fromStdString(maps + "/a.png")));
    WriteFile(maps + "/map.info",
              "<EMAPDATA><GlobalID id=\"10002\"/><IMGINFO>"
              "<IMG id=\"10001\" name=\"A\" image=\"a.png\" desc=\"\"/><IMG id=\"10002\" name=\"B\" image=\"a.png\" desc=\"\"/>"
              "</IMGINFO><MAPINFO><SCENE id=\"10001\"/><SCENE id=\"10002\">"
              "<IDEV id=\"2\" channel=\"3\" channelType=\"1\" posx=\"100\" posy=\"80\"/></SCENE></MAPINFO></EMAPDATA>");
    Build();
    window->resize(1000, 700);
    CEMapDlg* viewer = window->EMapDlg();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(CEMapDlg::MainViewer(), viewer);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(viewer->parentWidget(), window.get());

    CMainWidget* w = window.get();
    std::thread([w] {
        w->EmitShowEmap();
        w->EmapEmitAlarm(2, 3, 1, 1);
    }).join();
    CMapLabelItem* cam = dynamic_cast<CMapLabelItem*>(viewer->mapView()->maps().value(10002)->items().value(2 * 1024 + 515));
    ASSERT_NE(cam, nullptr);
    QTRY_VERIFY(viewer->isVisible() && cam->isBlinking());
    EXPECT_EQ(viewer->mapView()->currentScene()->id(), 10002);
    std::thread([w] { w->EmapEmitDeviceAlarm(2, 0); }).join();
    QTRY_VERIFY(!cam->isBlinking());

    // The tools panel's request sizes the viewer like the main window.
    viewer->hide();
    viewer->resize(300, 200);
    window->ShowEMapFromTools();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->size(), window->size());
    EXPECT_EQ(window->EMapDlg(), viewer);
}
