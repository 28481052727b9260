/*
 * Builds the device-management page, with a fixed 210-pixel option column on the left holding a
 * toolbox of three choices and, on the right, one CDeviceAddPage whose type follows the toolbox's
 * current item. A file-scope pointer names the live page, guarded by a mutex. The static
 * RelaySearchResult uses it to emit sig_searchResult from any thread. The constructor publishes
 * the page only after it is fully built, and the destructor withdraws it before m_ui is freed.
 */
#include "manage/devicemanagepage.h"

#include "manage/deviceaddpage.h"
#include "base/language.h"
#include "base/widgets/elasticwnd.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <mutex>

namespace {

// The page that exists, if any: the dispatcher thread emits on it under the
// lock, and the page's destructor clears it under the same lock.
std::mutex g_pageLock;
CDeviceManagePage* g_page = nullptr;

} // namespace

void CDeviceManagePageForm::setupUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("CDeviceManagePage"));
    page->resize(766, 396);
    horizontalLayout = new QHBoxLayout(page);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    option = new QWidget(page);
    option->setObjectName(QStringLiteral("option"));
    option->setFixedWidth(210);
    option->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    option->setAttribute(Qt::WA_StyledBackground, true);
    option->setStyleSheet(QStringLiteral("#option{border-right:1px solid #A0A0A0;"
                                         "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                                         "stop:0 #FFFFFF,stop:1 rgb(212,212,212));}"));
    optionLayout = new QVBoxLayout(option);
    optionLayout->setObjectName(QStringLiteral("optionLayout"));
    optionLayout->setSpacing(0);
    // The 1-pixel right margin keeps the toolbox from covering the 1px border-right that the style
    // sheet draws on the column.
    optionLayout->setContentsMargins(0, 0, 1, 0);
    horizontalLayout->addWidget(option);

    widget_2 = new QWidget(page);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    pageLayout = new QVBoxLayout(widget_2);
    pageLayout->setObjectName(QStringLiteral("pageLayout"));
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives all extra width to the right area, so the option column stays at its fixed
    // 210 pixels.
    horizontalLayout->addWidget(widget_2, 1);
}

CDeviceManagePage::CDeviceManagePage(QWidget* parent) : QWidget(parent), m_ui(new CDeviceManagePageForm)
{
    m_ui->setupUi(this);
    m_pToolBox = new CMyToolBox(this);
    CInitLanguage* language = CInitLanguage::GetInstance();
    const QString options[] = {language->GetString(QStringLiteral("Dev.Encoder manager")),
                               language->GetString(QStringLiteral("Dev.Decoder manager")),
                               language->GetString(QStringLiteral("Dev.AutoSearch"))};
    for (const QString& text : options)
        m_pToolBox->addItem(text, new QWidget(this));
    m_ui->optionLayout->addWidget(m_pToolBox);
    connect(m_pToolBox, qOverload<int>(&CMyToolBox::currentItemChanged), this, &CDeviceManagePage::switchPage);
    m_pDevAddPage = new CDeviceAddPage(this);
    m_ui->pageLayout->addWidget(m_pDevAddPage);
    // This runs after m_pDevAddPage exists, because switchPage dereferences it if the selection
    // signal fires. Index 0 is the first option.
    m_pToolBox->setCurrentItem(0);
    // This is an auto connection, so an emit from a non-GUI thread is queued to the add page's
    // thread.
    connect(this, &CDeviceManagePage::sig_searchResult, m_pDevAddPage, &CDeviceAddPage::slot_searchResult);

    // The page is published last, so the relay can never reach a half-constructed page.
    std::lock_guard lock(g_pageLock);
    g_page = this;
}

CDeviceManagePage::~CDeviceManagePage()
{
    {
        std::lock_guard lock(g_pageLock);
        // The comparison keeps a newer page's registration when an older page is destroyed after
        // it.
        if (g_page == this)
            g_page = nullptr;
    }
    // m_ui holds only pointers. The widgets it names are children of this page and are destroyed
    // by QWidget.
    delete m_ui;
}

void CDeviceManagePage::switchPage(int index)
{
    m_pDevAddPage->SetPageType(index);
}

void CDeviceManagePage::EmitSearchResult(int result, int sdkKey)
{
    emit sig_searchResult(result, sdkKey);
}

bool CDeviceManagePage::RelaySearchResult(int result, int sdkKey)
{
    // The lock is held across the emit, so the destructor blocks until the emit returns and the
    // page cannot vanish mid-call.
    std::lock_guard lock(g_pageLock);
    if (!g_page)
        return false;
    g_page->EmitSearchResult(result, sdkKey);
    return true;
}
