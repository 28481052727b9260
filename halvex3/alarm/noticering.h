// The five notices the bottom bar scrolls in turn. A notice leaves the
// rotation once it has been read, its record went back to the pool, or it is
// more than 120 seconds old; it is shown once more in the turn that finds
// this. Slots are overwritten, never removed.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ALARM_RECORD;

struct NOTICE_ITEM {
    char text[256];     // UTF-8, zero-terminated, cut at a character boundary
    uint32_t recordId;  // the pooled record the notice was made from
    bool active;
};

class CNoticeRing {
public:
    static constexpr int kSlots = 5;
    static constexpr int64_t kExpirySeconds = 120;

    // Looks a record up by id; false when the pool no longer holds it.
    using LookupFn = std::function<bool(uint32_t id, ALARM_RECORD* out)>;
    // Seconds since 1970.
    using ClockFn = std::function<int64_t()>;

    CNoticeRing(LookupFn lookup, ClockFn clock);

    // `text` is the notice as it will be shown.
    void Add(uint32_t recordId, const QByteArray& text);
    // The next notice to show, or null when none is active. The pointer lives
    // until the next Add.
    const NOTICE_ITEM* Next();

    int size() const { return int(m_items.size()); }
    int index() const { return m_index; }
    const NOTICE_ITEM& at(int i) const { return *m_items.at(size_t(i)); }

private:
    std::vector<std::unique_ptr<NOTICE_ITEM>> m_items;
    int m_index = 0;
    LookupFn m_lookup;
    ClockFn m_clock;
};
