/*
 * Shows the alarm sources of the data store's alarm-link configuration as list rows, and lets the
 * operator add and remove them. The list works on its own copy of that configuration. A refresh
 * copies the store's configuration in under the store's lock. HandBack copies the list's copy back
 * under the same lock and saves it, after each removal and on slot_saveAlarmSource. Each row keeps
 * a raw pointer to its CAlarmLinkSource in kSourceRole. A new row first holds a source that is not
 * yet in the copy; slot_setAlarmSource then adds it to the copy and gives the store a clone. The
 * add dialog returns device, channel and channel type through its public fields.
 */
#include "alarm/alarmsourcelist.h"

#include "base/channelkey.h"
#include "base/translatedbox.h"
#include "alarm/alarmpageservices.h"
#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "data/devicename.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Holds the data store's alarm-link lock for a scope.
struct AlarmLinkLock {
    // The unlock runs in the destructor, so the lock is released on every path out of the
    // enclosing scope.
    AlarmLinkLock() { CDataManage::GetInstance()->LockAlarmLink(); }
    ~AlarmLinkLock() { CDataManage::GetInstance()->UnlockAlarmLink(); }
};

} // namespace

CAlarmSourceList::CAlarmSourceList(QWidget* parent)
    : CListManageBase(parent), m_pLinkConfig(std::make_unique<CAlarmLinkConfig>())
{
    // qOverload picks the overload of currentItemChanged that passes a CMyListItem pointer.
    connect(this, qOverload<CMyListItem*>(&CMyCtrlList::currentItemChanged), this,
            &CAlarmSourceList::slot_currentitemChanged);
}

CAlarmSourceList::~CAlarmSourceList()
{
    // Rows refer to sources of the copy: they go first.
    CListManageBase::clear();
}

CAlarmLinkSource* CAlarmSourceList::SourceOf(const CMyListItem* item)
{
    // The pointer travels as a qulonglong through quintptr. A null item, or a role holding no data
    // or zero, gives null.
    return item ? reinterpret_cast<CAlarmLinkSource*>(quintptr(item->data(kSourceRole).toULongLong())) : nullptr;
}

QString CAlarmSourceList::RowText(const CAlarmLinkSource& source)
{
    // A device that is missing from the store gives an empty name rather than failing.
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(source.GetDevID());
    const QString name = info ? DeviceName(*info) : QString();
    // Channels are stored zero-based and shown one-based. Type 0 uses the channel label and any
    // other type uses the alarm-channel label, so channel 0 of type 1 reads as alarm channel 1.
    return SourceLabel(name, Text(source.GetChannelType() == 0 ? "Alarm.Channel" : "Alarm.Alarm Channel"),
                       QString::number(int(source.GetChannel()) + 1));
}

void CAlarmSourceList::slot_refreshAllAlarmList()
{
    // Rows are cleared before the copy is refreshed, because their pointers refer to sources of
    // the copy.
    CListManageBase::clear();
    CDataManage* store = CDataManage::GetInstance();
    {
        // The lock is held only while copying, not while the rows are built.
        AlarmLinkLock lock;
        m_pLinkConfig->CopyFrom(store->GetAlarmLinkConfig());
    }
    for (CAlarmLinkSource* source = m_pLinkConfig->GetFirstSource(); source;
         source = m_pLinkConfig->GetNextSource()) {
        // A source whose device is gone from the store is dropped from the copy only; the next
        // HandBack writes that removal into the store.
        if (!store->GetDeviceInfo(source->GetDevID())) {
            // The walk's cursor is a key, so removing the current source is safe.
            m_pLinkConfig->RemoveSource(source->GetDevID(), source->GetChannel(), source->GetChannelType());
            continue;
        }
        CMyListItem* row = createItem(RowText(*source));
        // The row stores the address of the copy's source, not a separate object.
        row->setData(kSourceRole, qulonglong(quintptr(source)));
    }
}

void CAlarmSourceList::slot_currentitemChanged(CMyListItem* item)
{
    // A row without a source, such as one whose role was cleared in slot_removeItem, does not
    // change the shown linkage.
    if (!SourceOf(item))
        return;
    // State 1 marks an existing source; newItem sends 0 for a new one.
    emit sig_ShowCurrentAlarmLinkInfo(1, item);
}

void CAlarmSourceList::newItem()
{
    int32_t devId = 0;
    int channel = 0;
    int channelType = 0;
    {
        // The dialog lives only inside this scope; its results are read out before it is
        // destroyed.
        CAddAlarmSourceDlg dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        devId = dialog.m_lDevId;
        channel = dialog.m_nChannel;
        channelType = dialog.m_nChannelType;
    }
    // The chosen device may have left the store while the dialog was open; nothing is added then.
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return;
    CListManageBase::newItem();
    // The new row is taken as the current item; if there is none, no source is created.
    CMyListItem* row = currentItem();
    if (!row)
        return;
    // The source starts outside the copy and only joins it in slot_setAlarmSource.
    auto* source = new CAlarmLinkSource(devId, short(channel), short(channelType));
    row->setData(kSourceRole, qulonglong(quintptr(source)));
    slot_setAlarmSource(RowText(*source));
    emit sig_ShowCurrentAlarmLinkInfo(0, row);
}

void CAlarmSourceList::slot_setAlarmSource(QString text)
{
    CMyListItem* row = currentItem();
    if (!row)
        return;
    // The text is set even when the row has no source.
    row->setItemText(text);
    CAlarmLinkSource* source = SourceOf(row);
    if (!source)
        return;
    // The copy takes this pointer and the store receives its own clone, so the two configurations
    // do not share this source. The file is not written until a later HandBack.
    m_pLinkConfig->AddSource(source);
    AlarmLinkLock lock;
    CDataManage::GetInstance()->GetAlarmLinkConfig()->AddSource(source->Clone());
}

void CAlarmSourceList::removeItem(int row)
{
    CMyListItem* item = this->item(row);
    if (!item)
        return;
    // The source is released while the item still exists, then the row itself is removed.
    slot_removeItem(item);
    CMyCtrlList::removeItem(row);
    // Removing the last row hides the alarm page.
    if (count() == 0)
        emit sig_ShowAlarmPage(false);
}

void CAlarmSourceList::slot_removeItem(CMyListItem* item)
{
    if (CAlarmLinkSource* source = SourceOf(item)) {
        // The role is cleared first, so the row no longer points at a source about to be freed.
        item->setData(kSourceRole, qulonglong(0));
        // A source the copy holds is removed through the copy, which owns it. One it does not
        // hold, such as the source of a new row that was never added, is deleted here.
        if (m_pLinkConfig->FindSource(source->GetDevID(), source->GetChannel(), source->GetChannelType()) == source)
            m_pLinkConfig->RemoveSource(source->GetDevID(), source->GetChannel(), source->GetChannelType());
        else
            delete source;
    }
    // HandBack runs even for a row without a source, so the store is rewritten from the copy in
    // either case.
    HandBack();
}

void CAlarmSourceList::slot_saveAlarmSource()
{
    HandBack();
}

int CAlarmSourceList::HandBack()
{
    int result = 0;
    {
        // The lock covers both the copy back and the file write.
        AlarmLinkLock lock;
        CDataManage* store = CDataManage::GetInstance();
        store->GetAlarmLinkConfig()->CopyFrom(m_pLinkConfig.get());
        result = store->SaveAlarmLink();
    }
    // The warning is shown after the lock is released, so a modal message box never holds it.
    if (result != 0)
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Save alarm link configure failed!");
    // The signal is sent whether or not the write succeeded.
    emit sig_saveFinished(result);
    return result;
}

// ---- add-source dialog --------------------------------------------------------------

CAddAlarmSourceDlg::CAddAlarmSourceDlg(QWidget* parent)
    : CTitleDialog(parent)
{
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("CAddAlarmSourceDlg"));
    frame->setStyleSheet(QStringLiteral(
        "QFrame#CAddAlarmSourceDlg{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1,stop:0 rgba(253, "
        "253, 253, 255),stop:1 rgba(230, 230, 230, 255));}"));
    frame->resize(279, 120);
    contentLayout()->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    auto* lbDevice = new QLabel(Text("Alarm.Device name"), frame);
    m_cmbDevice = new QComboBox(frame);
    m_cmbDevice->setObjectName(QStringLiteral("m_cmbDevice"));
    auto* lbChannel = new QLabel(Text("Alarm.ChannelNo"), frame);
    m_cmbChannel = new QComboBox(frame);
    m_cmbChannel->setObjectName(QStringLiteral("m_cmbChannel"));
    m_lbMessages = new QLabel(frame);
    m_lbMessages->setEnabled(false);
    m_lbMessages->hide();
    m_btnOk = new QToolButton(frame);
    m_btnOk->setObjectName(QStringLiteral("m_btnOk"));
    m_btnOk->setText(Text("Alarm.OK"));
    m_btnCancel = new QToolButton(frame);
    m_btnCancel->setObjectName(QStringLiteral("m_btnCancel"));
    m_btnCancel->setText(Text("Alarm.Cancel"));
    grid->addWidget(lbDevice, 0, 0);
    grid->addWidget(m_cmbDevice, 0, 1);
    grid->addWidget(lbChannel, 1, 0);
    grid->addWidget(m_cmbChannel, 1, 1);
    grid->addWidget(m_lbMessages, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    setTitle(Text("Alarm.Add Alarmlink Source"));

    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO info{};
    // Each combo entry carries the device's ID as its data; slot_DeviceChanged and slot_onOk read
    // it back.
    for (bool ok = store->GetFirstDevice(&info); ok; ok = store->GetNextDevice(&info))
        m_cmbDevice->addItem(DeviceName(info), info.ID);
    // No device is preselected, so the operator's first choice fires currentIndexChanged and fills
    // the channel list.
    m_cmbDevice->setCurrentIndex(-1);

    connect(m_cmbDevice, &QComboBox::currentIndexChanged, this, &CAddAlarmSourceDlg::slot_DeviceChanged);
    connect(m_btnOk, &QToolButton::clicked, this, &CAddAlarmSourceDlg::slot_onOk);
    connect(m_btnCancel, &QToolButton::clicked, this, &QDialog::reject);
}

CAddAlarmSourceDlg::~CAddAlarmSourceDlg() = default;

void CAddAlarmSourceDlg::slot_DeviceChanged(int index)
{
    m_cmbChannel->clear();
    if (index < 0)
        return;
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(m_cmbDevice->itemData(index).toInt());
    if (!info)
        return;
    // Video channels come first with data 0, then alarm channels with data 1. With TotalChannel 4
    // and AlarmChannel 2, indices 0 to 3 are video channels and 4 to 5 are alarm channels.
    for (int n = 1; n <= info->TotalChannel; ++n)
        m_cmbChannel->addItem(Text("Alarm.Channel") + QString::number(n), 0);
    for (int n = 1; n <= info->AlarmChannel; ++n)
        m_cmbChannel->addItem(Text("Alarm.Alarm Channel") + QString::number(n), 1);
    // No channel is preselected, so slot_onOk can tell that nothing was chosen.
    m_cmbChannel->setCurrentIndex(-1);
}

void CAddAlarmSourceDlg::ShowMessage(const char* key)
{
    m_lbMessages->setText(Text("System.Prompt") + QStringLiteral(":") + Text(key));
    m_lbMessages->show();
}

void CAddAlarmSourceDlg::slot_onOk()
{
    m_nChannel = 0;
    if (m_cmbDevice->currentIndex() < 0 || m_cmbChannel->currentIndex() < 0) {
        ShowMessage("Tip.Please select the device and channel!");
        return;
    }
    m_lDevId = m_cmbDevice->currentData().toInt();
    m_nChannelType = m_cmbChannel->currentData().toInt();
    // The combo index becomes the channel number. For an alarm channel, the video channels before
    // it are subtracted: index 5 with TotalChannel 4 gives alarm channel 1, which RowText shows as
    // 2.
    m_nChannel = m_cmbChannel->currentIndex();
    if (m_nChannelType == 1) {
        const auto info = CDataManage::GetInstance()->GetDeviceInfo(m_lDevId);
        m_nChannel -= info ? info->TotalChannel : 0;
    }
    // The duplicate check asks the store, and the dialog stays open so another source can be
    // chosen.
    if (CDataManage::GetInstance()->IsAlarmSourceExist(m_lDevId, m_nChannel, m_nChannelType)) {
        ShowMessage("Tip.The alarm source is exist,please choose another source!");
        return;
    }
    accept();
}
