// The LAN search of the device page: the search request to the configuration
// module, the lists of what every plug-in found, and the add of checked rows.
#include "base/translatedbox.h"
#include "manage/deviceaddpage.h"

#include "data/datamanage.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/mainwindowops.h"

#include <QDateTime>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolButton>

#include <cstring>

void CDeviceAddPage::slot_Onsearch()
{
    // The previous results go before the request leaves: a plug-in that
    // answers at once must not have its results cleared after it stored them.
    CDataManage::GetInstance()->ClearSearchDevices();
    ClearTable();
    CMD_MSG request = MakeCmdMsg(NTF_CFG_LAN_SEARCH, MSG_NOTIFY);
    CMainWindowOps* window = CMainWindowOps::Instance();
    m_nEditMode = ModeSearched;
    if (!window || window->PostCommand(&request) != 0) {
        // Refused: no result will come, so the failure is shown now rather
        // than an empty list after the timeout.
        halvex3::WarnKeys(this, QStringLiteral("Dev.Dev manage"), QStringLiteral("Tip.Search device error!"));
        return;
    }
    if (!m_pSearchTimer)
        m_pSearchTimer = new QTimer(this);
    m_pSearchTimer->setSingleShot(true);
    connect(m_pSearchTimer, &QTimer::timeout, this, &CDeviceAddPage::slot_timerOut, Qt::UniqueConnection);
    m_pSearchTimer->start(m_searchTimeoutMs);
    m_ui->m_btnsearch->setEnabled(false);
}

void CDeviceAddPage::slot_searchResult(int result, int sdkKey)
{
    // On another page the results stay in the store until the search page
    // lists them.
    if (m_nPageType != PageSearch)
        return;
    if (m_pSearchTimer && m_pSearchTimer->isActive()) {
        m_pSearchTimer->stop();
        m_ui->m_btnsearch->setEnabled(true);
    }
    if (result < 0)
        halvex3::WarnKeys(this, QStringLiteral("Dev.Dev manage"), QStringLiteral("Tip.Search device error!"));
    else if (result == 1)
        LoadSearchResults(-1);
    else
        LoadSearchResults(sdkKey);
}

void CDeviceAddPage::slot_timerOut()
{
    if (m_nPageType == PageSearch)
        m_ui->m_btnsearch->setEnabled(true);
}

void CDeviceAddPage::LoadSearchResults(int sdkKey)
{
    if (sdkKey != -1) {
        // The plug-ins store their results while the list is read: a reload
        // may already show some of this plug-in's rows, which its own
        // notice then lists again. Its rows are replaced, never doubled.
        QTableWidget* table = m_ui->m_tableWidget;
        for (int row = table->rowCount() - 1; row >= 0; --row) {
            const QTableWidgetItem* item = table->item(row, 0);
            if (item && item->data(kSearchKeyRole).toInt() == sdkKey)
                table->removeRow(row);
        }
        AppendSearchResults(sdkKey);
        return;
    }
    ClearTable();
    // Every plug-in the program loaded, whatever its key.
    CDataManage* store = CDataManage::GetInstance();
    SDK_INFO sdk{};
    std::vector<int> keys;
    for (int r = store->GetFirstSdkInfo(&sdk); r == 0; r = store->GetNextSdkInfo(&sdk))
        keys.push_back(sdk.nSdkKey);
    for (int key : keys)
        AppendSearchResults(key);
}

void CDeviceAddPage::AppendSearchResults(int sdkKey)
{
    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO info{};
    for (int r = store->GetFirstSearchDevice(&info, sdkKey); r == 0; r = store->GetNextSearchDevice(&info, sdkKey))
        AppendRow(info, false);
}

void CDeviceAddPage::AddCheckedSearchResults()
{
    QTableWidget* table = m_ui->m_tableWidget;
    const int rows = table->rowCount();
    // One time stamp for every notice of this add.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    CDataManage* store = CDataManage::GetInstance();
    for (int row = 0; row < rows; ++row) {
        QTableWidgetItem* item = table->item(row, 0);
        if (!item || item->checkState() != Qt::Checked)
            continue;
        DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        const QByteArray address = item->text().toUtf8();
        halvex3::SetField(info.Adress, std::string_view(address.constData(), size_t(address.size())));
        if (store->GetSearchDeviceByAddress(&info) != 0)
            continue;
        CMainWindowOps* window = CMainWindowOps::Instance();
        if (!window || window->AddDevice(info) != 0) {
            halvex3::WarnKeys(this, QStringLiteral("Dev.Dev manage"),
                              QStringLiteral("Tip.The device name or the devIp has already exist!"));
            return;
        }
        PostOperateNotice(QStringLiteral("Tip.Add device,Ip:"), item->text(), now);
    }
}
