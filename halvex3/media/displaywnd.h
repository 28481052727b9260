// One display target of a decode channel, shared by the channel and the frame
// renderer. Records cross threads (decode threads, module threads, the GUI
// thread), so the reference count is atomic; the last holder deletes it.
#pragma once

#include <atomic>

struct DISPLAY_WND {
    // The pane's video surface widget, passed around as an untyped pointer.
    void* hWnd = nullptr;
    // A second word that nothing in the system sets.
    void* pReserved = nullptr;
    std::atomic<int> nRef{1};

    // Made with one reference, held by its creator.
    static DISPLAY_WND* Create(void* wnd)
    {
        auto* d = new DISPLAY_WND;
        d->hWnd = wnd;
        return d;
    }
    void AddRef() { nRef.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the record when none is left.
    void Release()
    {
        if (nRef.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

// Holds one reference of a record (none for null) for as long as an
// operation runs.
class WndRef {
public:
    explicit WndRef(DISPLAY_WND* w) : m_w(w)
    {
        if (m_w)
            m_w->AddRef();
    }
    ~WndRef()
    {
        if (m_w)
            m_w->Release();
    }
    WndRef(const WndRef&) = delete;
    WndRef& operator=(const WndRef&) = delete;

private:
    DISPLAY_WND* m_w;
};
