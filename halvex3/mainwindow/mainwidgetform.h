// The main window's form, written by hand: object names, sizes and styles are
// the ones the window's code, its style sheet and the tests use.
#pragma once

#include <array>

class QBoxLayout;
class QHBoxLayout;
class QLCDNumber;
class QToolButton;
class QVBoxLayout;
class QWidget;
class CTopMoveWiget;

struct CMainWidgetForm {
    QVBoxLayout* outerLayout = nullptr;
    QVBoxLayout* innerLayout = nullptr;
    QWidget* topWiget = nullptr;
    QWidget* TextLogoWidget = nullptr;
    CTopMoveWiget* m_topWidget = nullptr;
    QLCDNumber* lcdNumber = nullptr;
    QWidget* sysButton = nullptr;
    QToolButton* Minibtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* closeBtn = nullptr;
    QWidget* tabWidget = nullptr;
    QToolButton* tabpage_Monitor = nullptr;
    QToolButton* tabpage_PlayBack = nullptr;
    QToolButton* tabpage_PersonnelManage = nullptr;
    QToolButton* tabpage_DevManage = nullptr;
    QToolButton* tabpage_BusinessManage = nullptr;
    QToolButton* tabpage_SystemManage = nullptr;
    QToolButton* m_btnFullScreen = nullptr;
    // Holds OptionWidget and CenterWidget.
    QHBoxLayout* bodyLayout = nullptr;
    QWidget* OptionWidget = nullptr;
    QVBoxLayout* vLayout_option = nullptr;
    QWidget* CenterWidget = nullptr;
    QVBoxLayout* CenterLayout = nullptr;
    QWidget* statusBar = nullptr;

    // Builds the layout on `window`.
    void setupUi(QWidget* window);
};
