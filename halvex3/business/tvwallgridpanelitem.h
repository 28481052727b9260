// One monitor of the TV wall: a resizable box with a title bar (title,
// screen-division toggle, remove button) and four picture cells. In edit
// mode it is moved by mouse, resized by its handles, removed by its close
// button and takes decoders dropped from the device tree; out of edit mode a
// press on a cell focuses that decoder output. The Delete key removes it in
// either mode.
#pragma once

#include "business/tvwallformresizer.h"

#include <QPoint>
#include <QRect>

#include <cstdint>

class CMyLabel;
class QFrame;
class QGridLayout;
class QMimeData;
class QToolButton;

class CGridPanelItem : public FormResizer {
    Q_OBJECT
public:
    explicit CGridPanelItem(QWidget* parent);
    ~CGridPanelItem() override;

    void setEditMode(bool edit);
    bool editMode() const { return m_editMode; }
    // Binds the device when the store knows it; otherwise (0 included) the
    // monitor shows "TVWall.No Device" and has no device.
    void setDevice(uint32_t devId);
    // 1 or 4 enable the toggle (unchecked / checked); anything else disables
    // it; nothing is emitted.
    void setScreenDivision(int division);
    void setChannelMessage(const QString& text, int cell);
    uint32_t deviceId() const { return m_devId; }
    int screenNum() const { return m_screenNum; }

    QString title() const;
    QToolButton* divButton() const { return m_divButton; }
    QToolButton* closeButton() const { return m_closeButton; }
    CMyLabel* cell(int index) const;

    // Drag data of a device tree: accepted when every row up to the first
    // empty one is a decoder the store knows.
    bool acceptsDrag(const QMimeData* mime, const QObject* source) const;
    // Binds the decoder(s) of the drag data; false when the drop is refused.
    bool handleDrop(const QMimeData* mime, const QObject* source);

public slots:
    void itemSizeChanged(QRect before, QRect after);
    void changeScreenNum(bool four, bool notify = true);
    void deleteSelfClicked();

signals:
    void needMoveTo(QWidget* item, QRect& target);
    void itemSizeChanged(QWidget* item, QRect before, QRect geometry);
    void itemRemoved(CGridPanelItem* item);
    void channelFocused(int devId, int cell);
    void decoderSeted(uint32_t newId, uint32_t oldId, CGridPanelItem* item);
    void screenNumChanged(uint32_t devId, int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QFrame* m_titleBar = nullptr;
    CMyLabel* m_title = nullptr;
    QToolButton* m_divButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    int m_screenNum = 1;
    uint32_t m_devId = 0;
    QGridLayout* m_cellLayout = nullptr;
    CMyLabel* m_cells[4] = {};
    QPoint m_pressPos;
    QPoint m_pressPoint;
    bool m_moving = false;
    bool m_editMode = true;
};
