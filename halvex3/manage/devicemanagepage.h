// CDeviceManagePage: the page behind the device-management tab. A column of
// three options (encoders, decoders, LAN search) on the left switches the one
// device add and edit page on the right. It also hands the LAN search results,
// which the main window's dispatcher thread receives, to that page on the GUI
// thread.
#pragma once

#include <QWidget>

class CDeviceAddPage;
class CMyToolBox;
class QHBoxLayout;
class QVBoxLayout;

struct CDeviceManagePageForm {
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* option = nullptr;
    QVBoxLayout* optionLayout = nullptr;
    QWidget* widget_2 = nullptr;
    QVBoxLayout* pageLayout = nullptr;

    void setupUi(QWidget* page);
};

class CDeviceManagePage : public QWidget {
    Q_OBJECT
public:
    explicit CDeviceManagePage(QWidget* parent = nullptr);
    ~CDeviceManagePage() override;

    // Any thread: emits sig_searchResult, which reaches the add page queued
    // when called off the GUI thread.
    void EmitSearchResult(int result, int sdkKey);
    // The dispatcher's way in: hands a result to the page when one exists;
    // false (the result dropped) before the page was built or after it went.
    static bool RelaySearchResult(int result, int sdkKey);

    CMyToolBox* ToolBox() const { return m_pToolBox; }
    CDeviceAddPage* AddPage() const { return m_pDevAddPage; }

signals:
    void sig_searchResult(int result, int sdkKey);

public slots:
    void switchPage(int index);

private:
    CDeviceManagePageForm* m_ui = nullptr;
    CMyToolBox* m_pToolBox = nullptr;
    CDeviceAddPage* m_pDevAddPage = nullptr;
};
