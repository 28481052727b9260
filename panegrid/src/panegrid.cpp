/*
 * Creates a fixed set of video panes whose kind depends on the grid type, lays the first n of them
 * out as one page, and tracks the active pane. Pane signals either pass straight through to the
 * grid's own signals, or go through slots that add the pane index or use the active pane. Commands
 * go back to a pane by emitting that pane's own signals (sig_setBtnCheck, sig_wndMesInfo,
 * sig_resetWnd). slot_changePageNo rebuilds the grid layout from CellOf. A double-click switches
 * between the page and one enlarged pane, using m_singleState together with SetEnlarged. A live
 * grid also owns a tool bar whose buttons act on the active pane.
 */
#include "panegrid.h"

#include "monitortoolbar.h"
#include "panetr.h"
#include "subwidget.h"
#include "videowidget.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A position and span in the terms QGridLayout::addWidget uses.
struct Cell {
    int row, column, rowSpan, columnSpan;
};

// Where pane i of a page of n panes sits. Five counts have a layout of their
// own; every other count fills s = ⌊√n⌋ columns row by row.
Cell CellOf(int n, int i)
{
    switch (n) {
    case 5:
        // Five panes make two rows: panes 1 … 4 fill row 0 and pane 0 spans the whole of row 1.
        return i == 0 ? Cell{1, 0, 1, 4} : Cell{0, i - 1, 1, 1};
    case 6:
        // Six panes make a 3 × 3 grid: pane 0 takes the top-left 2 × 2, panes 1 and 2 fill column
        // 2, and panes 3 … 5 fill row 2.
        if (i == 0)
            return {0, 0, 2, 2};
        if (i <= 2)
            return {i - 1, 2, 1, 1};
        return {2, i - 3, 1, 1};
    case 8:
        // Eight panes make a 4 × 4 grid: pane 0 takes the top-left 3 × 3, panes 1 … 3 fill column
        // 3, and panes 4 … 7 fill row 3.
        if (i == 0)
            return {0, 0, 3, 3};
        if (i <= 3)
            return {i - 1, 3, 1, 1};
        return {3, i - 4, 1, 1};
    case 13: {
        // Thirteen panes make a 4 × 4 grid with pane 0 in the centre 2 × 2, four panes above it,
        // two on each side and four below.
        if (i == 0)
            return {1, 1, 2, 2};
        if (i <= 4)
            return {0, i - 1, 1, 1};
        static const Cell middle[4] = {{1, 0, 1, 1}, {1, 3, 1, 1}, {2, 0, 1, 1}, {2, 3, 1, 1}};
        if (i <= 8)
            return middle[i - 5];
        return {3, i - 9, 1, 1};
    }
    case 20:
        if (i == 0)
            return {0, 0, 3, 3};
        if (i == 1)
            return {0, 3, 3, 3};
        // Two 3 × 3 panes sit side by side above three rows of six; for example, pane 2 goes to
        // (3, 0), pane 8 to (4, 0) and pane 19 to (5, 5).
        return {3 + (i - 2) / 6, (i - 2) % 6, 1, 1};
    default: {
        // For example, n = 9 gives s = 3, so pane 7 goes to row 2, column 1. n = 2 gives s = 1,
        // which stacks the panes in one column. n = 0 is held at one column.
        const int s = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n))));
        return {i / s, i % s, 1, 1};
    }
    }
}

QGridLayout* NewGridLayout(int margin)
{
    auto* g = new QGridLayout;
    g->setContentsMargins(margin, margin, margin, margin);
    g->setSpacing(2);
    g->setSizeConstraint(QLayout::SetMaximumSize);
    return g;
}

} // namespace

CPanegrid::CPanegrid(QWidget* parent, _WND_TYPE type, int paneCount)
    : QWidget(parent), m_paneCount(std::max(0, paneCount)), m_type(type)
{
    // Registering the enums by name lets them travel through queued connections.
    qRegisterMetaType<_WND_TYPE>("_WND_TYPE");
    qRegisterMetaType<Btn_type_EX>("Btn_type_EX");
    qRegisterMetaType<WndMessage_type>("WndMessage_type");

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setSizeConstraint(QLayout::SetMaximumSize);
    // This first layout stays empty; each page change replaces it with one that has a 2 pixel
    // margin.
    m_gridLayout = NewGridLayout(0);

    m_panes.reserve(m_paneCount);
    for (int i = 0; i < m_paneCount; ++i) {
        CVideoWidget* pane;
        if (type == WND_MONITOR)
            pane = new CMonitorWidget(this, i);
        else if (type == WND_ALARM)
            pane = new CAlarmWidget(this, i);
        else
            pane = new CPlaybackWidget(this, i);
        // Not in any layout until the first page size is set.
        pane->hide();
        m_panes.append(pane);
        connect(pane->Surface(), &QSubWidget::sig_RectanglePoint, this, &CPanegrid::sig_RectanglePoint);
        connect(pane->Surface(), &QSubWidget::sig_selectRegion, this, &CPanegrid::sig_SelectRegion);
        connect(pane, &CVideoWidget::sig_activWnd, this, &CPanegrid::slot_setActiveWnd);
        connect(pane, &CVideoWidget::sig_OnBtnClick, this,
                qOverload<int, Btn_type_EX>(&CPanegrid::slot_OnWndBtnClicked));
        connect(pane, &CVideoWidget::sig_dbWndclick, this, &CPanegrid::slot_dbWndClick);
        connect(pane, &CVideoWidget::sig_sendPtzCommand, this, &CPanegrid::sig_SendPtzCommand);
        connect(pane, &CVideoWidget::sig_OnMouseRightBtnClick, this, &CPanegrid::slot_OnRightMouseClick);
        // Only playback panes have a slider. Its moves are reported for the active pane, not for
        // the pane whose slider moved.
        if (auto* playback = qobject_cast<CPlaybackWidget*>(pane))
            connect(playback, &CPlaybackWidget::sig_sliderMoved, this, &CPanegrid::slot_SliderMoved);
    }

    // When present, the tool bar is item 0 of the main layout, so the grid layout is item 1;
    // updatePages depends on this order.
    if (type == WND_MONITOR) {
        m_toolBar = new CMonitorToolBar(this);
        m_mainLayout->addWidget(m_toolBar);
        connect(m_toolBar, &CMonitorToolBar::changePageNum, this, &CPanegrid::slot_changePageNo);
        // The same count drives both the relayout and the public notification.
        connect(m_toolBar, &CMonitorToolBar::changePageNum, this, &CPanegrid::sig_wndNumberChanged);
        connect(m_toolBar, &CMonitorToolBar::wndBtnClicked, this,
                qOverload<Btn_type_EX>(&CPanegrid::slot_OnWndBtnClicked));
        connect(m_toolBar, &CMonitorToolBar::voiceChanged, this, &CPanegrid::slot_SliderMoved);
    }
    m_mainLayout->addLayout(m_gridLayout, 1);
}

CPanegrid::~CPanegrid() = default;

int CPanegrid::GetCurrentWnd()
{
    return m_active;
}

// Returns the QWidget pointer as void*; callers get the same object that
// GetVideoWidget(pane)->Surface() returns.
void* CPanegrid::GetHWND(int pane)
{
    CVideoWidget* w = GetVideoWidget(pane);
    return w ? static_cast<QWidget*>(w->Surface()) : nullptr;
}

CVideoWidget* CPanegrid::GetVideoWidget(int pane)
{
    return pane >= 0 && pane < m_panes.size() ? m_panes.at(pane) : nullptr;
}

void CPanegrid::ResetWnd(int pane)
{
    CVideoWidget* w = GetVideoWidget(pane);
    if (!w)
        return;
    // The tool bar acts on the active pane, so resetting that pane disables the bar's buttons.
    if (pane == m_active)
        SetToolBtnEnable(false);
    emit w->sig_resetWnd();
}

void CPanegrid::SetToolBtnEnable(bool enable)
{
    if (m_toolBar)
        m_toolBar->SetBtnEnable(enable);
}

void CPanegrid::SetWndBtnState(int pane, Btn_type_EX btn, int on)
{
    // With no active pane, pane -1 still updates the tool bar and then returns before any pane is
    // touched.
    if (pane == m_active && m_toolBar)
        m_toolBar->setWndBtnState(btn, on);
    if (pane == -1)
        return;
    // Only record, audio and play reach a pane; every other button is ignored.
    switch (btn) {
    case BTN_RECORD: SetWndRecord(pane, on != 0); break;
    case BTN_AUDIO: SetWndAudio(pane, on != 0); break;
    case BTN_PLAY: SetWndPlay(pane, on != 0); break;
    default: break;
    }
}

void CPanegrid::SetWndRecord(int pane, bool on)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_setBtnCheck(BTN_RECORD, on);
}

void CPanegrid::SetWndAudio(int pane, bool on)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_setBtnCheck(BTN_AUDIO, on);
}

void CPanegrid::SetWndPlay(int pane, bool on)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_setBtnCheck(BTN_PLAY, on);
}

void CPanegrid::SetShowWndNo(int count)
{
    // Checking the tool bar from code triggers no changePageNum, so the page is changed once,
    // here.
    if (m_toolBar)
        m_toolBar->SetShowWndNo(count);
    slot_changePageNo(count);
}

void CPanegrid::SetLanguageFile(QString path)
{
    PaneSetLanguageFile(path);
}

void CPanegrid::SetMessage(int pane, QString text)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_wndMesInfo(WNDMSG_TEXT, 0, text);
}

void CPanegrid::SetActiveWnd(int pane)
{
    // The new pane is activated before the old one is deactivated. sig_activeWnd is emitted on
    // every call, even when the pane does not change.
    if (pane != m_active) {
        if (CVideoWidget* w = GetVideoWidget(pane))
            w->SetActive(true);
        if (CVideoWidget* w = GetVideoWidget(m_active))
            w->SetActive(false);
        m_active = pane;
    }
    emit sig_activeWnd(pane);
}

void CPanegrid::SetFunctionParam(int pane, int mode)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        w->Surface()->SetMouseMode(mode);
}

void CPanegrid::SetSpeedInfo(int pane, int speed)
{
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_wndMesInfo(WNDMSG_SPEED, speed, QString());
}

void CPanegrid::SetProgressValue(int pane, int value)
{
    if (m_toolBar) {
        // The live grid has no progress: the value is the sound volume, which
        // belongs to the tool bar rather than to a pane.
        m_toolBar->setVoiceValue(value);
        return;
    }
    if (CVideoWidget* w = GetVideoWidget(pane))
        emit w->sig_wndMesInfo(WNDMSG_PROGRESS, value, QString());
}

void CPanegrid::slot_changePageNo(int count)
{
    // A count above the pane count is ignored. Repeating the current count skips the rebuild but
    // still repaints.
    if (count != m_shown && count <= m_paneCount) {
        m_shown = count;
        updatePages();
        // For example, if pane 10 is active and the page shrinks to 9 panes, pane 0 becomes
        // active.
        if (m_active == -1 || m_active >= count)
            slot_setActiveWnd(0);
        // Rebuilding the page ends any enlargement. A one-pane page gets state 1, in which
        // slot_dbWndClick does nothing.
        m_singleState = count == 1 ? 1 : 0;
    }
    update();
}

void CPanegrid::updatePages()
{
    const int n = m_shown;
    // Deleting the layout takes it out of the main layout; the panes stay
    // children of the grid.
    delete m_gridLayout;
    m_gridLayout = NewGridLayout(2);
    // After the old layout is deleted, count() is 1 when a tool bar exists, so the grid goes below
    // it; without a tool bar it goes in at 0.
    m_mainLayout->insertLayout(std::min(1, m_mainLayout->count()), m_gridLayout, 1);

    int rows = 0;
    int columns = 0;
    for (int i = 0; i < n && i < m_paneCount; ++i) {
        const Cell c = CellOf(n, i);
        m_gridLayout->addWidget(m_panes.at(i), c.row, c.column, c.rowSpan, c.columnSpan);
        // The rows and columns actually used come from the spans; for example, n = 6 gives 3 × 3.
        rows = std::max(rows, c.row + c.rowSpan);
        columns = std::max(columns, c.column + c.columnSpan);
    }
    // Rows and columns share the space equally, whatever the panes' hints.
    for (int r = 0; r < rows; ++r)
        m_gridLayout->setRowStretch(r, 1);
    for (int c = 0; c < columns; ++c)
        m_gridLayout->setColumnStretch(c, 1);

    for (int i = 0; i < m_paneCount; ++i)
        m_panes.at(i)->setVisible(i < n);
}

// A null pane gives every row and column a stretch of 1 again. For example, enlarging the pane at
// (1, 1) on a 4-pane page leaves stretch only on row 1 and column 1.
void CPanegrid::SetEnlarged(CVideoWidget* pane)
{
    // Rows and columns keep their stretch even when every pane in them is
    // hidden; only the enlarged pane's own rows and columns may take space.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // A pane that is not in the layout leaves the spans at 0, so every stretch becomes 0.
    const int at = pane ? m_gridLayout->indexOf(pane) : -1;
    if (at >= 0)
        m_gridLayout->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    for (int r = 0; r < m_gridLayout->rowCount(); ++r)
        m_gridLayout->setRowStretch(r, !pane || (r >= row && r < row + rowSpan) ? 1 : 0);
    for (int c = 0; c < m_gridLayout->columnCount(); ++c)
        m_gridLayout->setColumnStretch(c, !pane || (c >= column && c < column + columnSpan) ? 1 : 0);
}

void CPanegrid::slot_setActiveWnd(int pane)
{
    SetActiveWnd(pane);
}

void CPanegrid::slot_OnRightMouseClick(int pane)
{
    emit sig_OnRightMouseClick(pane);
}

void CPanegrid::slot_OnWndBtnClicked(int pane, Btn_type_EX btn)
{
    emit sig_OnWndBtnClick(pane, btn);
}

void CPanegrid::slot_OnWndBtnClicked(Btn_type_EX btn)
{
    // Tool bar buttons are passed on only while the active pane is on the current page.
    if (m_active >= 0 && m_active < m_shown)
        emit sig_OnWndBtnClick(m_active, btn);
}

void CPanegrid::slot_dbWndClick(int pane, int kind)
{
    // Kind 1 comes from a surface in region mode and is only reported; other kinds switch the
    // enlargement.
    if (kind == 1) {
        emit sig_DbClickWnd(pane);
        return;
    }
    CVideoWidget* target = GetVideoWidget(pane);
    if (m_singleState == 0) {
        if (!target || pane >= m_shown)
            return;
        for (int i = 0; i < m_shown && i < m_paneCount; ++i)
            m_panes.at(i)->hide();
        SetEnlarged(target);
        target->show();
        m_singleState = 2;
    } else if (m_singleState == 2) {
        SetEnlarged(nullptr);
        for (int i = 0; i < m_shown && i < m_paneCount; ++i)
            m_panes.at(i)->show();
        m_singleState = 0;
    }
}

// The pane is -1 when none is active.
void CPanegrid::slot_SliderMoved(int value)
{
    emit sig_SliderMoved(m_active, value);
}
