/*
 * Creates and shows the e-map viewer and creates editor pages. The viewer is registered with
 * CEMapDlg::SetMainViewer, so editor pages constructed afterwards connect their reload signal to
 * it.
 */
#include "emap/emapentry.h"

#include "emap/emapdlg.h"
#include "emap/emapeditpage.h"

CEMapDlg* CreateEMapViewer(QWidget* mainWindow)
{
    auto* viewer = new CEMapDlg(mainWindow);
    if (mainWindow)
        viewer->resize(mainWindow->size());
    viewer->hide();
    CEMapDlg::SetMainViewer(viewer);
    return viewer;
}

CEMapDlg* ShowEMapViewer(QWidget* mainWindow, CEMapDlg* viewer)
{
    if (!viewer)
        viewer = CreateEMapViewer(mainWindow);
    if (mainWindow)
        viewer->resize(mainWindow->size());
    viewer->show();
    return viewer;
}

QWidget* CreateEMapEditPage(QWidget* parent)
{
    return new CEMapEditPage(parent);
}
