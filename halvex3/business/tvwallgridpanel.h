// The grid surface of the TV wall: a 20-pixel grid on which monitors are
// drawn with the mouse (at least 4 x 4 cells), moved and resized in steps of
// the grid, and kept from overlapping (a shared 1-pixel border is allowed).
#pragma once

#include <QFrame>
#include <QMap>
#include <QRect>
#include <QRegion>

#include <cstdint>

class CGridPanelItem;
class CTVWall;

class CGridPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kPitch = 20;

    explicit CGridPanel(CTVWall* wall);
    ~CGridPanel() override;

    CTVWall* wall() const { return m_wall; }
    // Places a monitor at `rect` (drawn by mouse: at least 4 x 4 cells);
    // null when it would overlap a monitor.
    CGridPanelItem* addItem(const QRect& rect, bool drawnByMouse);
    void setEditMode(bool edit);
    bool editMode() const { return m_editMode; }
    // Monitors with their registered rectangles, in the panel's order.
    const QMap<CGridPanelItem*, QRegion>& items() const { return m_items; }
    QRect registeredRect(CGridPanelItem* item) const;
    // True when `rect` takes area of a monitor other than `except`.
    bool overlaps(const QRect& rect, const CGridPanelItem* except) const;

public slots:
    void itemChangeGeometry(QWidget* item, QRect& target);
    void itemChangeGeometry(QWidget* item, QRect before, QRect geometry);
    void removeItem(CGridPanelItem* item);
    void setShowMessage(const QString& text, int devId, int cell);
    void changeScreenNum(uint32_t devId, int division);

signals:
    void channelFocused(int devId, int cell);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect m_dragRect;
    QRect m_dragCells;
    QMap<CGridPanelItem*, QRegion> m_items;
    bool m_editMode = true;
    CTVWall* m_wall;
};
