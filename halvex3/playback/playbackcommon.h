// Pieces both search pages share: the device tree with its channel items,
// the result rows, and the texts of spans and ranges.
//
// Tree items: a device item (type 0) keeps the device identifier in role 33;
// a channel item (type 1, checkable) keeps its channel (from 0) in role 33
// and the device in role 34. Result rows keep, in role 5 of column 0, the
// index of their item in the page's own copy of the result, never an
// address: a row outlives nothing it refers to.
#pragma once

#include "Orvo_Plugin.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class COpratingCell;
struct DEVICE_INFO;

namespace pbui {

constexpr int kRoleId = Qt::UserRole + 1;      // 33
constexpr int kRoleDevice = Qt::UserRole + 2;  // 34
constexpr int kRoleItem = 5;
constexpr int kDeviceItemType = 0;
constexpr int kChannelItemType = 1;

// The channel's name from the device's channel-name record when it has a
// non-empty entry for k (the record holds 32), else "Playback.Channel" k+1.
QString ChannelText(int32_t devId, int k);

QTreeWidgetItem* FindDeviceItem(QTreeWidget* tree, int32_t devId);
QTreeWidgetItem* FindChannelItem(QTreeWidget* tree, int32_t devId, int channel);
// Appends a device item (no channels yet); null when the store does not
// know the device or the tree has it already.
QTreeWidgetItem* AddDeviceItem(QTreeWidget* tree, int32_t devId);
// Keeps the first n channel items (n = the device's channel count), deletes
// the rest and adds the missing ones, unchecked. Returns n, or -1 for a
// device the store does not know (then nothing changes).
int RefreshChannels(QTreeWidgetItem* deviceItem);

// "yyyy-MM-dd hh:mm:ss-yyyy-MM-dd hh:mm:ss".
QString RangeText(const QDateTime& start, const QDateTime& end);
// "hh:mm:ss---hh:mm:ss(size)" in local time.
QString SpanText(const RECORD_FILE_INFO& item);

// Empties the table and inserts one row per item: a checkable, unchecked
// number cell (role 5 = item index), the span and an operation cell. The
// cells are returned in row order for the page to connect.
std::vector<COpratingCell*> FillRows(QTableWidget* table, const std::vector<RECORD_FILE_INFO>& items,
                                     bool withDownload);
// Item indexes of the checked rows in row order (row -1), or of the given
// row; rows without an item are skipped.
std::vector<int> ChosenItems(QTableWidget* table, int row, size_t itemCount);

} // namespace pbui

// One chosen channel, by value: the tree item is found again when needed.
struct SEARCH_CHANNEL {
    int32_t lDevId = 0;
    int nChannel = 0;
};

// The channels chosen by checking channel items of a search page's device
// tree, in the order chosen, by value (device, channel), never by item
// address: a choice whose item goes is dropped with it.
class CChosenChannels {
public:
    enum Click {
        NotAChannel,  // the item is no channel item
        Added,        // checked, now chosen
        Replaced,     // checked with one choice allowed: the previous one unchecked and replaced
        Refused,      // checked beyond the limit: unchecked again
        Again,        // checked and chosen already
        Removed,      // unchecked, no longer chosen
        Ignored,      // unchecked and not chosen
    };

    explicit CChosenChannels(QTreeWidget* tree) : m_tree(tree) {}

    // A click on a tree item with at most `limit` choices.
    Click OnClick(QTreeWidgetItem* item, size_t limit);
    // The device now has `channels` channels (-1: the device is gone).
    void DeviceChanged(int32_t devId, int channels);
    // Unchecks every chosen item and forgets the choices.
    void Clear();
    bool Contains(int32_t devId, int channel) const;
    const std::vector<SEARCH_CHANNEL>& List() const { return m_list; }

private:
    QTreeWidget* m_tree;
    std::vector<SEARCH_CHANNEL> m_list;
};
