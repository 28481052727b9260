// How the rest of the program reaches the e-map: the viewer the main window
// creates at start-up and the editor page the business-configuration
// container creates on first use.
#pragma once

class CEMapDlg;
class QWidget;

// Creates the main window's viewer, hidden, sized like the main window,
// and makes it the viewer that editor pages tell to reload.
CEMapDlg* CreateEMapViewer(QWidget* mainWindow);
// Shows the viewer sized like the main window, creating it first when
// `viewer` is null.
CEMapDlg* ShowEMapViewer(QWidget* mainWindow, CEMapDlg* viewer);
// The e-map editor page (a CEMapEditPage).
QWidget* CreateEMapEditPage(QWidget* parent);
