/*
 * Draws and drives one hot point bound to an XML element. updateText builds the label from the
 * element's id, channel and channelType, and the text's width in the stored font metrics sets the
 * text, close and bounding rectangles. Mouse handlers emit each click signal in three forms, which
 * connectToScene forwards to the CMapScene. An editable item follows the pointer while the left
 * button is held and writes posx/posy on release. start and stop drive one timer whose ticks swap
 * the text colour.
 */
#include "emap/maplabelitem.h"

#include "base/channelkey.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/mapscene.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QTimerEvent>

CMapLabelItem::CMapLabelItem(tinyxml2::XMLElement* element, bool editable, QGraphicsItem* parent)
    : QGraphicsWidget(parent)
    , m_element(element)
    , m_text(QStringLiteral("new item"))
    , m_editable(editable)
{
    // Hover events give paint the mouse-over state it needs for its offset and close mark.
    setAcceptHoverEvents(true);
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    // setFlags replaces every flag, so the item is not ItemIsMovable; dragging is done by the
    // mouse handlers below, and the tag keeps its pixel size at any zoom.
    setFlags(QGraphicsItem::ItemIgnoresTransformations);
    // Owned here and deleted in the destructor; it measures the font the item had when it was
    // built.
    m_metrics = new QFontMetrics(font());
    // A virtual call from the constructor runs this class's updateText, never a subclass override.
    updateText();
}

CMapLabelItem::~CMapLabelItem()
{
    if (m_timerId > 0)
        emap::KillTimer(this, m_timerId);
    delete m_metrics;
}

void CMapLabelItem::setText(const QString& text)
{
    // The bounding rectangle grows with the text width, so the scene must be told before the text
    // changes.
    prepareGeometryChange();
    m_text = text;
    update();
}

void CMapLabelItem::updateText()
{
    const uint32_t id = emap::AttrUInt(m_element, "id");
    // Without a channel the label shows 0.
    const qint64 channel = emap::HasAttr(m_element, "channel") ? qint64(emap::AttrUInt(m_element, "channel")) : -1;
    // Files written by the program always carry the type; an element
    // without it is drawn as a camera, as the viewer's list shows it.
    m_channelType = emap::HasAttr(m_element, "channelType") ? int(emap::AttrUInt(m_element, "channelType")) : 1;
    QString device = QString::number(id);
    // GetDeviceInfo takes a signed id: an id such as 3000000000 skips the lookup and shows its
    // number.
    if (id <= uint32_t(INT32_MAX)) {
        if (const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(id)))
            device = DeviceName(*info);
    }
    // Type 0 is an alarm input, shown one-based: channel 3 reads 4.
    if (m_channelType != 0)
        setText(CameraLabel(device, channel));
    else
        setText(SourceLabel(device, Text("Emap.Alarm Channel"), QString::number(channel + 1)));
}

QRect CMapLabelItem::textRect() const
{
    // Starts 12 pixels right of the item's origin and covers rows -20 to 0.
    return QRect(12, -20, m_metrics->horizontalAdvance(m_text), 21);
}

QRect CMapLabelItem::closeRect() const
{
    if (!m_editable)
        return QRect(0, 0, 0, 0);
    // With text 60 pixels wide, the mark covers x 70 to 85; a read-only item gets an empty
    // rectangle that no point falls in.
    return QRect(m_metrics->horizontalAdvance(m_text) + 10, -18, 16, 16);
}

void CMapLabelItem::drawIcon(QPainter* painter)
{
    const QString icon = m_channelType != 0 ? QStringLiteral(":/images/map_camera.png")
                                            : QStringLiteral(":/images/map_Alarm.png");
    painter->drawPixmap(iconPos(), QPixmap(icon));
}

QRectF CMapLabelItem::boundingRect() const
{
    // For 60-pixel text, this spans x from -10 to 90 and y from -21 to 5, which covers the close
    // mark.
    return QRectF(-10, -21, m_metrics->horizontalAdvance(m_text) + 40, 26);
}

QPainterPath CMapLabelItem::shape() const
{
    QPainterPath path;
    // Hits count only inside the ellipse inscribed in the bounding rectangle, so the tag's corners
    // do not take clicks.
    path.addEllipse(boundingRect());
    return path;
}

void CMapLabelItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    painter->setPen(QColor(Qt::black));
    painter->setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter->setOpacity(0.6);
    const bool hovered = option->state & QStyle::State_MouseOver;
    // Pressed tags shift down-right and hovered ones up-left by 2 pixels before anything is drawn.
    if (option->state & QStyle::State_Sunken)
        painter->translate(2, 2);
    else if (hovered)
        painter->translate(-2, -2);
    painter->drawRoundedRect(boundingRect().adjusted(1, 1, -4, -4), 3, 3, Qt::AbsoluteSize);
    painter->setOpacity(1);
    drawIcon(painter);
    painter->setPen(QColor(m_textColor));
    painter->drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    if (m_editable && hovered)
        painter->drawPixmap(closeRect().topLeft(), QPixmap(QStringLiteral(":/resources/icon/close_white.png")));
}

void CMapLabelItem::removeElement()
{
    // An item already removed or detached does nothing.
    if (!m_element)
        return;
    // An element with a parent leaves it and is freed; an unattached one is freed through its
    // document. Clearing the pointer keeps the release handler from writing posx/posy into it.
    if (tinyxml2::XMLNode* parent = m_element->Parent())
        parent->DeleteChild(m_element);
    else
        m_element->GetDocument()->DeleteNode(m_element);
    m_element = nullptr;
}

void CMapLabelItem::connectToScene()
{
    auto* s = qobject_cast<CMapScene*>(scene());
    // m_connected stops a second call from doubling every connection; an item not yet in a
    // CMapScene stays unconnected and can be connected later.
    if (!s || m_connected)
        return;
    m_connected = true;
    connect(this, qOverload<>(&CMapLabelItem::Clicked), s, qOverload<>(&CMapScene::itemClicked));
    connect(this, qOverload<int>(&CMapLabelItem::Clicked), s, qOverload<int>(&CMapScene::itemClicked));
    connect(this, qOverload<void*>(&CMapLabelItem::Clicked), s, qOverload<void*>(&CMapScene::itemClicked));
    connect(this, qOverload<>(&CMapLabelItem::DoubleClicked), s, qOverload<>(&CMapScene::itemDoubleClicked));
    connect(this, qOverload<int>(&CMapLabelItem::DoubleClicked), s, qOverload<int>(&CMapScene::itemDoubleClicked));
    connect(this, qOverload<void*>(&CMapLabelItem::DoubleClicked), s,
            qOverload<void*>(&CMapScene::itemDoubleClicked));
    connect(this, qOverload<>(&CMapLabelItem::RClicked), s, qOverload<>(&CMapScene::itemRClicked));
    connect(this, qOverload<int>(&CMapLabelItem::RClicked), s, qOverload<int>(&CMapScene::itemRClicked));
    connect(this, qOverload<void*>(&CMapLabelItem::RClicked), s, qOverload<void*>(&CMapScene::itemRClicked));
    // The close mark's key reaches CMapScene::removeItem(int).
    connect(this, &CMapLabelItem::itemRmoved, s, qOverload<int>(&CMapScene::removeItem));
    connect(this, &CMapLabelItem::itemMoved, s, &CMapScene::itemChanged);
}

void CMapLabelItem::start(int)
{
    if (m_timerId > 0)
        emap::KillTimer(this, m_timerId);
    // The previous timer is killed first, so only one timer drives the blink, swapping the colour
    // every 400 ms.
    m_timerId = emap::StartTimer(this, kBlinkMs);
}

void CMapLabelItem::stop(int)
{
    if (m_timerId > 0)
        emap::KillTimer(this, m_timerId);
    m_timerId = 0;
    m_textColor = Qt::white;
    update();
}

void CMapLabelItem::timerEvent(QTimerEvent* event)
{
    // Timer ids other than the blink timer go to the base class.
    if (m_timerId <= 0 || event->timerId() != m_timerId) {
        QGraphicsWidget::timerEvent(event);
        return;
    }
    // From white, the first tick gives yellow, then green, yellow and so on.
    m_textColor = m_textColor == Qt::yellow ? Qt::green : Qt::yellow;
    update();
}

void CMapLabelItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    QGraphicsWidget::hoverLeaveEvent(event);
    update();
}

void CMapLabelItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // closeRect is in item coordinates, the same as event->pos(), rounded to whole pixels for
        // the QRect test.
        const QPoint at(qRound(event->pos().x()), qRound(event->pos().y()));
        if (closeRect().contains(at)) {
            // The scene may take the item away in answer; nothing of it is
            // touched after this.
            emit itemRmoved(m_key);
            return;
        }
        // Read-only items never move. Moving works from offsets: an item at (100, 50) pressed at
        // scene (120, 60) and dragged to (130, 75) goes to (110, 65).
        m_moving = m_editable;
        m_pressPos = pos();
        m_pressScenePos = event->scenePos();
        emit Clicked();
        emit Clicked(m_key);
        emit Clicked(static_cast<void*>(this));
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        emit RClicked();
        emit RClicked(m_key);
        emit RClicked(static_cast<void*>(this));
        return;
    }
    QGraphicsWidget::mousePressEvent(event);
}

void CMapLabelItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_editable && m_moving)
        setPos(m_pressPos + (event->scenePos() - m_pressScenePos));
}

void CMapLabelItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    m_moving = false;
    // Any left release of an editable item, even one without movement, writes the rounded position
    // and emits itemMoved, which connectToScene forwards as the scene's itemChanged.
    if (m_editable && event->button() == Qt::LeftButton) {
        const int x = qRound(pos().x());
        const int y = qRound(pos().y());
        if (m_element) {
            emap::SetAttrInt(m_element, "posx", x);
            emap::SetAttrInt(m_element, "posy", y);
        }
        emit itemMoved();
    }
    update();
}

void CMapLabelItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // Only the left button reports a double click; any button repaints.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit DoubleClicked();
        emit DoubleClicked(m_key);
        emit DoubleClicked(static_cast<void*>(this));
    }
    update();
}
