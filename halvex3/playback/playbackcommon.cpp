/*
 * Helpers shared by the two search pages: they build and look up the device and channel items of a
 * device tree from the device store, fill the result table with one row per record, and read back
 * which rows are chosen. CChosenChannels keeps the channels picked by checking channel items, as
 * (device, channel) pairs. Tree items and rows hold only identifiers and indexes in item data
 * roles. Because of that, each lookup walks the tree or reads the row again instead of keeping
 * pointers. OnClick must run after a channel item's check state has changed, because it reads the
 * new state to decide the outcome.
 */
#include "playback/playbackcommon.h"

#include "data/datamanage.h"
#include "data/devicename.h"
#include "playback/playbackrecords.h"
#include "playback/searchresultframe.h"
#include "base/globalfunc.h"
#include "base/language.h"

#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

namespace pbui {

// Falls back to the numbered text when k is outside 0..31, when the store call returns a negative
// value, or when the entry is empty. For example, k = 4 with an empty entry yields the
// "Playback.Channel" text followed by 5.
QString ChannelText(int32_t devId, int k)
{
    CHANNEL_NAME_CONFIG names{};
    if (k >= 0 && k < 32 && CDataManage::GetInstance()->GetChannelNameConfig(devId, &names) >= 0) {
        // The name field may fill its 32 bytes without a terminator.
        char name[sizeof names.entries[0].name + 1] = {};
        // Only the 32 bytes of the entry are copied. The extra last byte of the zeroed buffer
        // stays 0, so a full entry still ends in a terminator.
        std::memcpy(name, names.entries[k].name, sizeof names.entries[k].name);
        if (name[0]) {
            QString text;
            return AnsiToQString(text, name);
        }
    }
    return QStringLiteral("%1%2")
        .arg(Text("Playback.Channel"))
        .arg(k + 1);
}

// Linear scan of the top-level items only. The first one whose role 33 equals devId wins; null
// when none matches.
QTreeWidgetItem* FindDeviceItem(QTreeWidget* tree, int32_t devId)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (item->data(0, kRoleId).toInt() == devId)
            return item;
    }
    return nullptr;
}

// Returns null both when the device item is missing and when no child carries that channel number
// in role 33.
QTreeWidgetItem* FindChannelItem(QTreeWidget* tree, int32_t devId, int channel)
{
    QTreeWidgetItem* device = FindDeviceItem(tree, devId);
    if (!device)
        return nullptr;
    for (int i = 0; i < device->childCount(); ++i) {
        if (device->child(i)->data(0, kRoleId).toInt() == channel)
            return device->child(i);
    }
    return nullptr;
}

QTreeWidgetItem* AddDeviceItem(QTreeWidget* tree, int32_t devId)
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!device || FindDeviceItem(tree, devId))
        return nullptr;
    auto* item = new QTreeWidgetItem(kDeviceItemType);
    item->setText(0, DeviceName(*device));
    item->setData(0, kRoleId, devId);
    tree->addTopLevelItem(item);
    return item;
}

// Reuses the existing children in their current order. Kept items keep their text and check state;
// only role 34 is rewritten. For example, 6 children and a device now reporting 4 channels keeps
// the first 4 and deletes 2, while a device with no children and 8 channels gets 8 new items named
// by ChannelText.
int RefreshChannels(QTreeWidgetItem* deviceItem)
{
    if (!deviceItem)
        return -1;
    const int32_t devId = deviceItem->data(0, kRoleId).toInt();
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!device)
        return -1;
    // A negative channel count is treated as 0, which deletes every child.
    const int n = std::max(device->TotalChannel, 0);
    // All children are detached first so the surplus can be deleted and the rest re-added in
    // order.
    const QList<QTreeWidgetItem*> old = deviceItem->takeChildren();
    int kept = 0;
    for (QTreeWidgetItem* child : old) {
        if (kept < n) {
            child->setData(0, kRoleDevice, devId);
            deviceItem->addChild(child);
            ++kept;
        } else {
            delete child;
        }
    }
    for (int k = kept; k < n; ++k) {
        auto* child = new QTreeWidgetItem(kChannelItemType);
        child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
        child->setCheckState(0, Qt::Unchecked);
        child->setData(0, kRoleId, k);
        child->setData(0, kRoleDevice, devId);
        child->setText(0, ChannelText(devId, k));
        deviceItem->addChild(child);
    }
    return n;
}

QString RangeText(const QDateTime& start, const QDateTime& end)
{
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    return QStringLiteral("%1-%2").arg(start.toString(format), end.toString(format));
}

QString SpanText(const RECORD_FILE_INFO& item)
{
    const QString format = QStringLiteral("hh:mm:ss");
    return QStringLiteral("%1---%2(%3)")
        .arg(QDateTime::fromSecsSinceEpoch(pbrec::ItemStart(item)).toString(format),
             QDateTime::fromSecsSinceEpoch(pbrec::ItemEnd(item)).toString(format))
        .arg(item.size);
}

// Row i stores i in role 5, so a row points back into the caller's item vector by index. The table
// owns the items and the cell widgets. The returned pointers are only for connecting signals, and
// they die when the next call empties the table.
std::vector<COpratingCell*> FillRows(QTableWidget* table, const std::vector<RECORD_FILE_INFO>& items,
                                     bool withDownload)
{
    std::vector<COpratingCell*> cells;
    table->setRowCount(0);
    for (size_t i = 0; i < items.size(); ++i) {
        const int row = static_cast<int>(i);
        table->insertRow(row);
        auto* number = new QTableWidgetItem(QStringLiteral("%1").arg(row + 1));
        number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
        number->setCheckState(Qt::Unchecked);
        number->setData(kRoleItem, static_cast<qlonglong>(i));
        table->setItem(row, 0, number);
        table->setItem(row, 1, new QTableWidgetItem(SpanText(items[i])));
        table->setItem(row, 2, new QTableWidgetItem());
        auto* cell = new COpratingCell(row, table, withDownload);
        table->setCellWidget(row, 2, cell);
        cells.push_back(cell);
    }
    return cells;
}

// A row >= 0 is taken whether it is checked or not. Each stored index is checked: a row whose role
// 5 is not a number, or is not below itemCount, is skipped. For example, with itemCount 3, a row
// holding 5 adds nothing.
std::vector<int> ChosenItems(QTableWidget* table, int row, size_t itemCount)
{
    std::vector<int> chosen;
    const auto take = [&](int r) {
        QTableWidgetItem* cell = table->item(r, 0);
        if (!cell)
            return;
        bool ok = false;
        const qlonglong index = cell->data(kRoleItem).toLongLong(&ok);
        if (ok && index >= 0 && static_cast<size_t>(index) < itemCount)
            chosen.push_back(static_cast<int>(index));
    };
    if (row >= 0) {
        take(row);
        return chosen;
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0) && table->item(r, 0)->checkState() == Qt::Checked)
            take(r);
    }
    return chosen;
}

} // namespace pbui

// ---- chosen channels ----------------------------------------------------------------------------

CChosenChannels::Click CChosenChannels::OnClick(QTreeWidgetItem* item, size_t limit)
{
    // Decides from the item's check state after the click. For example, with limit 1 and (7, 0)
    // chosen, checking (7, 2) unchecks the item of (7, 0) and returns Replaced. With limit 4 and
    // four choices, checking a fifth unchecks it and returns Refused. A limit of 0 refuses every
    // check.
    if (!item || item->type() != pbui::kChannelItemType)
        return NotAChannel;
    const int32_t devId = item->data(0, pbui::kRoleDevice).toInt();
    const int channel = item->data(0, pbui::kRoleId).toInt();
    const bool checked = item->checkState(0) == Qt::Checked;
    auto it = std::find_if(m_list.begin(), m_list.end(),
                           [&](const SEARCH_CHANNEL& e) { return e.lDevId == devId && e.nChannel == channel; });
    if (it != m_list.end()) {
        if (checked)
            return Again;
        m_list.erase(it);
        return Removed;
    }
    if (!checked)
        return Ignored;
    if (m_list.size() < limit) {
        m_list.push_back({devId, channel});
        return Added;
    }
    if (limit == 1) {
        if (QTreeWidgetItem* previous = pbui::FindChannelItem(m_tree, m_list.front().lDevId, m_list.front().nChannel))
            previous->setCheckState(0, Qt::Unchecked);
        m_list.front() = {devId, channel};
        return Replaced;
    }
    item->setCheckState(0, Qt::Unchecked);
    return Refused;
}

// Drops every choice of the device whose channel is at or above the new count, without touching
// tree items. For example, going from 8 to 4 channels drops a choice of channel 5 and keeps
// channel 2. With -1, every choice of the device goes, since chosen channels start at 0.
void CChosenChannels::DeviceChanged(int32_t devId, int channels)
{
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [&](const SEARCH_CHANNEL& e) { return e.lDevId == devId && e.nChannel >= channels; }),
                 m_list.end());
}

// A choice whose item is no longer in the tree is only forgotten, since there is nothing to
// uncheck.
void CChosenChannels::Clear()
{
    for (const SEARCH_CHANNEL& e : m_list)
        if (QTreeWidgetItem* item = pbui::FindChannelItem(m_tree, e.lDevId, e.nChannel))
            item->setCheckState(0, Qt::Unchecked);
    m_list.clear();
}

bool CChosenChannels::Contains(int32_t devId, int channel) const
{
    return std::any_of(m_list.begin(), m_list.end(),
                       [&](const SEARCH_CHANNEL& e) { return e.lDevId == devId && e.nChannel == channel; });
}
