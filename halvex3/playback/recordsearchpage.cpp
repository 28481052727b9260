/*
 * Makes the small named widgets that the search pages' forms are built from, and implements the
 * page base that both pages derive from. A page is wired in order: BindForm takes the device tree
 * and the record/picture buttons, SetResultTable and SetPlayWnd give it the table and the window,
 * and device items then come and go through InsertDevice and RemoveDeviceItem. The record type
 * carries the record/picture choice as an offset of 10, which SetKind and TypeToggled keep in
 * step. BeginFilePlay checks the controller, the sync-play state and the window before it fills a
 * file record's window fields.
 */
#include "playback/recordsearchpage.h"

#include "base/translatedbox.h"
#include "data/playbackdatamanage.h"
#include "logic/runtimeregistry.h"
#include "playback/playbackdlg.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>

QTreeWidget* pbui::NewDeviceTree(QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QStringLiteral("m_deviceTree"));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    return tree;
}

QDateEdit* pbui::NewDateEdit(QWidget* parent, const char* name)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return edit;
}

QTimeEdit* pbui::NewTimeEdit(QWidget* parent, const char* name)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    return edit;
}

QRadioButton* pbui::NewRadio(QWidget* parent, const char* name)
{
    auto* button = new QRadioButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void pbui::AddKindRow(QWidget* parent, QBoxLayout* layout, QRadioButton** record, QRadioButton** picture)
{
    // The row is made without a parent and becomes owned by `layout` through addLayout.
    auto* row = new QHBoxLayout();
    *record = NewRadio(parent, "m_radioRecord");
    *picture = NewRadio(parent, "m_radioPicture");
    row->addWidget(*record);
    row->addWidget(*picture);
    layout->addLayout(row);
}

CRecordSearchPage::CRecordSearchPage(QWidget* parent, int recordType)
    : QWidget(parent)
    , m_nRecordType(recordType)
{
}

void CRecordSearchPage::BindForm(QTreeWidget* tree, QRadioButton* record, QRadioButton* picture)
{
    m_tree = tree;
    // Rebuilt on the bound tree so that chosen channels refer to its items; until BindForm runs it
    // holds a null tree.
    m_chosen = CChosenChannels(tree);
    m_kindGroup = new QButtonGroup(this);
    m_kindGroup->addButton(record, 0);
    m_kindGroup->addButton(picture, 1);
    record->setChecked(true);
}

void CRecordSearchPage::SetResultTable(QTableWidget* table)
{
    m_pResultTable = table;
}

void CRecordSearchPage::SetPlayWnd(int window)
{
    m_nCurWnd = window;
}

void CRecordSearchPage::InsertDevice(long devId)
{
    // Channels are refreshed only when AddDeviceItem returned an item.
    if (QTreeWidgetItem* item = pbui::AddDeviceItem(m_tree, static_cast<int32_t>(devId)))
        slot_refreshChannel(item);
}

void CRecordSearchPage::slot_refreshChannel(QTreeWidgetItem* item)
{
    const int n = pbui::RefreshChannels(item);
    // A chosen channel whose item was deleted is no longer chosen.
    if (n >= 0)
        m_chosen.DeviceChanged(item->data(0, pbui::kRoleId).toInt(), n);
}

void CRecordSearchPage::RemoveDeviceItem(long devId)
{
    const int32_t id = static_cast<int32_t>(devId);
    // Deleting a null pointer does nothing, so for an unknown device the chosen channels are still
    // dropped with the count -1.
    delete pbui::FindDeviceItem(m_tree, id);
    m_chosen.DeviceChanged(id, -1);
}

void CRecordSearchPage::SetKind(int id)
{
    m_nPicOrRecord = id;
    // Example: record type 3 with pictures chosen becomes 13, and choosing records again turns 13
    // back into 3. A repeated choice changes nothing, because the range tests stop a second shift.
    if (id == 1 && m_nRecordType < 10)
        m_nRecordType += 10;
    else if (id != 1 && m_nRecordType > 9)
        m_nRecordType -= 10;
}

void CRecordSearchPage::TypeToggled(bool on, int code)
{
    if (on)
        m_nRecordType = m_nPicOrRecord == 1 ? code + 10 : code;
}

bool CRecordSearchPage::IsPictureRow(int row) const
{
    if (!m_pResultTable)
        return false;
    const std::vector<int> chosen = pbui::ChosenItems(m_pResultTable, row, m_items.size());
    // Only the first chosen item decides, and an empty choice reads as not a picture.
    return !chosen.empty() && pbrec::ItemIsPicture(m_items[static_cast<size_t>(chosen.front())]);
}

CPlaybackControl* CRecordSearchPage::BeginFilePlay(PLAYBACK_FILE_INFO* info)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control || !m_pResultTable)
        return nullptr;
    if (control->IsSyncPlay()) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"),
                          QStringLiteral("Tip.Multi playing now,please first close multi play!"));
        return nullptr;
    }
    // Checked before any field of `info` is written, so a refused play leaves the record
    // unchanged.
    if (!CRuntimeRegistry::GetInstance()->GetPlaybackWndInfo(m_nCurWnd)) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"), QStringLiteral("Tip.Please select one Window!"));
        return nullptr;
    }
    info->nWindow = m_nCurWnd;
    info->nWndToken = CPlayBackDlg::WindowToken(m_nCurWnd);
    // With no partner (a negative value), the partner fields keep whatever the caller put there.
    const int partner = CPlayBackDlg::PartnerOf(m_nCurWnd);
    if (partner >= 0) {
        info->nPartnerWindow = partner;
        info->nPartnerWndToken = CPlayBackDlg::WindowToken(partner);
    }
    return control;
}
