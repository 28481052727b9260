// The TV-wall layout view: a scroll area holding the resizable wall (a
// FormResizer around the grid panel) with its monitors, the map of decoders
// bound to monitors, and the reader and writer of TVWall.xml.
//
// TVWall.xml: declaration 1.0/UTF-8 without standalone; root TVWALL with
// WIDTH, HEIGHT (the wall); one MONITOR per monitor with INDEX, LEFT, TOP,
// WIDTH, HEIGHT, SCRN, DEVID in this order. INDEX and SCRN are not read (the
// picture count comes from the decoder's current division). A monitor that
// overlaps one read before it, or has no area, is skipped; a decoder the store
// does not know binds nothing.
#pragma once

#include <QMap>
#include <QScrollArea>
#include <QString>

#include <cstdint>

class CGridPanel;
class CGridPanelItem;
class FormResizer;

namespace tinyxml2 {
class XMLDocument;
}

class CTVWall : public QScrollArea {
    Q_OBJECT
public:
    // Reader results.
    static constexpr int kNoRoot = -1;
    static constexpr int kMissingAttribute = -401;
    // Monitors read from one file at most; a wall holds far fewer.
    static constexpr int kMaxMonitors = 1024;

    explicit CTVWall(QWidget* parent = nullptr);
    ~CTVWall() override;

    CGridPanel* panel() const { return m_panel; }
    FormResizer* resizer() const { return m_resizer; }
    const QMap<uint32_t, CGridPanelItem*>& decoders() const { return m_decoders; }
    bool isDecoderBound(uint32_t devId) const { return m_decoders.contains(devId); }
    // Drops every decoder entry that names the monitor (it is going away).
    void forgetMonitor(CGridPanelItem* item);

    int readXml(tinyxml2::XMLDocument& doc);
    int writeXml(tinyxml2::XMLDocument& doc) const;

public slots:
    void loadFromXML(const QString& path);
    // Publishes the decoder map and writes the file through a temporary
    // file renamed into place; false when it could not be written (the old
    // file stays).
    bool savetoXML(const QString& path);
    void changeEditMode(bool edit);
    void setShowMessage(const QString& text, int devId, int cell);
    void onDecoderSeted(uint32_t newId, uint32_t oldId, CGridPanelItem* item);
    // A count of 0 takes the decoder's current division from the store.
    void changeScreenNum(uint32_t devId, int count = 0);
    void saveDecoderSetting();

signals:
    void channelFocused(int devId, int cell);
    void screenNumChanged(uint32_t devId, int count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CGridPanel* m_panel = nullptr;
    FormResizer* m_resizer = nullptr;
    QMap<uint32_t, CGridPanelItem*> m_decoders;
};
