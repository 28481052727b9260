/*
 * Keeps up to five notices in a vector that grows by insertion until it is full and is then
 * overwritten in place. m_index is the cursor shared by Add and Next. Next checks each active
 * notice against the record lookup and the clock as it hands it out.
 */
#include "alarm/noticering.h"

#include "data/alarmrecord.h"
#include "data/textfield.h"

#include <cstring>
#include <string_view>

CNoticeRing::CNoticeRing(LookupFn lookup, ClockFn clock)
    : m_lookup(std::move(lookup)), m_clock(std::move(clock))
{
    // The ring starts with one zeroed, inactive slot, so it is full after four Adds.
    auto empty = std::make_unique<NOTICE_ITEM>();
    std::memset(empty.get(), 0, sizeof(NOTICE_ITEM));
    m_items.push_back(std::move(empty));
}

void CNoticeRing::Add(uint32_t recordId, const QByteArray& text)
{
    auto fill = [&](NOTICE_ITEM& item) {
        halvex3::SetField(item.text, std::string_view(text.constData(), size_t(text.size())));
        item.recordId = recordId;
        item.active = true;
    };
    if (int(m_items.size()) < kSlots) {
        auto item = std::make_unique<NOTICE_ITEM>();
        std::memset(item.get(), 0, sizeof(NOTICE_ITEM));
        fill(*item);
        // Inserting at the cursor makes the new notice the next one Next considers.
        m_items.insert(m_items.begin() + m_index, std::move(item));
        return;
    }
    // When the cursor's slot is still active, the cursor steps back onto the slot shown last and
    // overwrites it. From index 0 it steps to 4, and the new notice is shown next.
    if (m_items[size_t(m_index)]->active)
        m_index = m_index == 0 ? kSlots - 1 : m_index - 1;
    fill(*m_items[size_t(m_index)]);
}

const NOTICE_ITEM* CNoticeRing::Next()
{
    const int n = int(m_items.size());
    for (int step = 0; step < n; ++step) {
        const int i = (m_index + step) % n;
        NOTICE_ITEM& item = *m_items[size_t(i)];
        if (!item.active)
            continue;
        ALARM_RECORD record{};
        if (!m_lookup || !m_lookup(item.recordId, &record) || record.byFree == 1)
            item.active = false;
        else if (m_clock && m_clock() - record.tTime > kExpirySeconds)
            item.active = false;
        // The cursor moves past the notice even when it was just deactivated.
        m_index = (i + 1) % n;
        return &item;
    }
    return nullptr;
}
