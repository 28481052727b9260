// A device hot point on a map: a small dark tag with an icon and a label
// ("Lobby:1", "Gate:Emap.Alarm Channel4"), bound to its IDEV element of the
// window's document. It keeps its size on screen whatever the zoom, reports
// clicks, in editing mode can be dragged (writing posx/posy back) and shows a
// close mark when hovered, and blinks yellow/green while an alarm is active.
#pragma once

#include <QFontMetrics>
#include <QGraphicsWidget>
#include <QPointF>
#include <QRect>
#include <QString>

#include <tinyxml2.h>

class CMapLabelItem : public QGraphicsWidget {
    Q_OBJECT
public:
    static constexpr int kBlinkMs = 400;

    CMapLabelItem(tinyxml2::XMLElement* element, bool editable, QGraphicsItem* parent = nullptr);
    ~CMapLabelItem() override;

    virtual tinyxml2::XMLElement* element() const { return m_element; }
    virtual void updateText();
    virtual QPoint iconPos() const { return QPoint(-8, -18); }
    virtual QRect textRect() const;
    virtual QRect closeRect() const;
    virtual void drawIcon(QPainter* painter);

    // Takes the element out of the document and destroys it.
    void removeElement();
    // Forgets the element (its document destroyed it with its map).
    void detachElement() { m_element = nullptr; }
    // Forwards the item's signals to its CMapScene (once).
    void connectToScene();

    int key() const { return m_key; }
    void setKey(int key) { m_key = key; }
    int channelType() const { return m_channelType; }
    bool isEditable() const { return m_editable; }
    QString text() const { return m_text; }
    Qt::GlobalColor textColor() const { return m_textColor; }
    bool isBlinking() const { return m_timerId > 0; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

public slots:
    // Starts blinking; while blinking, restarts the one timer.
    void start(int unused = 0);
    // Kills the timer (if any) and returns the text to white.
    void stop(int unused = 1);

signals:
    void Clicked();
    void Clicked(int key);
    void Clicked(void* item);
    void RClicked();
    void RClicked(int key);
    void RClicked(void* item);
    void DoubleClicked();
    void DoubleClicked(int key);
    void DoubleClicked(void* item);
    void itemRmoved(int key);
    void itemMoved();

protected:
    void timerEvent(QTimerEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

    void setText(const QString& text);

private:
    int m_key = 0;
    int m_channelType = 1;
    tinyxml2::XMLElement* m_element = nullptr;
    QFontMetrics* m_metrics = nullptr;
    QString m_text;
    bool m_moving = false;
    bool m_editable = false;
    QPointF m_pressPos;
    QPointF m_pressScenePos;
    Qt::GlobalColor m_textColor = Qt::white;
    int m_timerId = 0;
    bool m_connected = false;
};
