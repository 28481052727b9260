/*
 * Shows the TV wall as a scroll area holding a resizer that wraps the grid panel of monitors. It
 * keeps m_decoders, a map from decoder identifier to the monitor showing it, with one decoder per
 * monitor. loadFromXML parses the file, readXml adds the monitors it describes and binds their
 * decoders, and saveDecoderSetting publishes the result to the data store. savetoXML publishes
 * first, then builds the document with writeXml and writes it atomically. The store learns each
 * monitor only as a position in the panel's item order, the same order that writeXml numbers as
 * INDEX.
 */
#include "business/tvwall.h"

#include "business/tvwallformresizer.h"
#include "business/tvwallgridpanel.h"
#include "business/tvwallgridpanelitem.h"
#include "data/atomicfile.h"
#include "data/datamanage.h"
#include "data/textfield.h"

#include <QFile>
#include <QLoggingCategory>

#include <tinyxml2.h>

#include <map>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Off unless QT_LOGGING_RULES="halvex.tvwall.warning=true" turns it on.
Q_LOGGING_CATEGORY(lcTvWall, "halvex.tvwall", QtCriticalMsg)

bool ReadInt(const XMLElement* e, const char* name, int* out)
{
    // A missing attribute counts as failure; a present one is handed to ParseLeadingInt as it
    // stands.
    const char* text = e->Attribute(name);
    if (!text)
        return false;
    *out = halvex3::ParseLeadingInt(text);
    return true;
}

} // namespace

CTVWall::CTVWall(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("CTVWall"));
    m_panel = new CGridPanel(this);
    m_resizer = new FormResizer;
    m_resizer->setFormWindow(m_panel);
    setWidget(m_resizer);
    m_resizer->resize(800, 600);
    connect(m_panel, &CGridPanel::channelFocused, this, &CTVWall::channelFocused);
    changeEditMode(true);
}

CTVWall::~CTVWall() = default;

void CTVWall::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
}

void CTVWall::forgetMonitor(CGridPanelItem* item)
{
    // Removes every key bound to the item; erase hands back the next iterator, so the loop never
    // steps past an erased entry.
    for (auto it = m_decoders.begin(); it != m_decoders.end();) {
        if (it.value() == item)
            it = m_decoders.erase(it);
        else
            ++it;
    }
}

void CTVWall::changeEditMode(bool edit)
{
    m_panel->setEditMode(edit);
    m_resizer->setState(edit ? 2 : 0);
}

void CTVWall::setShowMessage(const QString& text, int devId, int cell)
{
    m_panel->setShowMessage(text, devId, cell);
}

void CTVWall::onDecoderSeted(uint32_t newId, uint32_t oldId, CGridPanelItem* item)
{
    // Worked case: decoder 5 moves from monitor A onto monitor B, whose previous decoder was 7; A
    // is reset to 0, the entry for 5 goes, the entry for 7 goes if it pointed at B, and 5 then
    // maps to B.
    auto bound = m_decoders.find(newId);
    if (bound != m_decoders.end()) {
        // Taken from another monitor; the one it moves onto keeps its title.
        if (bound.value() != item)
            bound.value()->setDevice(0);
        m_decoders.erase(bound);
    }
    auto old = m_decoders.find(oldId);
    if (old != m_decoders.end() && old.value() == item)
        m_decoders.erase(old);
    m_decoders.insert(newId, item);
}

void CTVWall::changeScreenNum(uint32_t devId, int count)
{
    // A count of 0 asks the store for the decoder's own screen division.
    if (count == 0)
        count = CDataManage::GetInstance()->GetDecoderScreenDiv(int32_t(devId));
    m_panel->changeScreenNum(devId, count);
}

void CTVWall::saveDecoderSetting()
{
    // Only identifiers leave the view: each decoder with the position of
    // its monitor in the panel's order.
    std::map<int32_t, int32_t> published;
    const QList<CGridPanelItem*> order = m_panel->items().keys();
    for (auto it = m_decoders.cbegin(); it != m_decoders.cend(); ++it)
        published[int32_t(it.key())] = int32_t(order.indexOf(it.value()));
    CDataManage::GetInstance()->SetTvWallDecoders(published);
}

int CTVWall::readXml(XMLDocument& doc)
{
    XMLElement* root = doc.FirstChildElement("TVWALL");
    if (!root)
        return kNoRoot;
    int width = 0, height = 0;
    if (!ReadInt(root, "WIDTH", &width) || !ReadInt(root, "HEIGHT", &height))
        return kMissingAttribute;
    m_resizer->resize(width, height);
    // Old bindings are dropped before the file's bindings are read.
    m_decoders.clear();
    int count = 0;
    // NextSiblingElement() with no name walks every following element, so each element after the
    // first MONITOR must carry the five attributes.
    for (XMLElement* e = root->FirstChildElement("MONITOR"); e; e = e->NextSiblingElement()) {
        int left = 0, top = 0, w = 0, h = 0, devId = 0;
        if (!ReadInt(e, "LEFT", &left) || !ReadInt(e, "TOP", &top) || !ReadInt(e, "WIDTH", &w) ||
            !ReadInt(e, "HEIGHT", &h) || !ReadInt(e, "DEVID", &devId))
            return kMissingAttribute;
        // The count rises before the check, so the element after the last one allowed is read and
        // then dropped.
        if (++count > kMaxMonitors) {
            qCWarning(lcTvWall, "TVWall.xml: more than %d monitors, the rest is not read", kMaxMonitors);
            break;
        }
        if (w <= 0 || h <= 0) {
            qCWarning(lcTvWall, "TVWall.xml: monitor at %d,%d has no area, skipped", left, top);
            continue;
        }
        CGridPanelItem* item = m_panel->addItem(QRect(left, top, w, h), false);
        if (!item) {
            qCWarning(lcTvWall, "TVWall.xml: monitor at %d,%d overlaps one before it, skipped", left, top);
            continue;
        }
        const uint32_t id = uint32_t(devId);
        item->setDevice(id);
        // An identifier the store does not know binds nothing.
        if (item->deviceId() != 0)
            m_decoders.insert(id, item);
        // Every added monitor, bound or not, gets its screen division from the store.
        changeScreenNum(id, 0);
    }
    return 0;
}

int CTVWall::writeXml(XMLDocument& doc) const
{
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("TVWALL");
    doc.InsertEndChild(root);
    root->SetAttribute("WIDTH", m_resizer->width());
    root->SetAttribute("HEIGHT", m_resizer->height());
    int index = 0;
    // INDEX follows the panel's item order, which matches the positions published by
    // saveDecoderSetting; readXml reads back neither SCRN nor INDEX.
    for (auto it = m_panel->items().cbegin(); it != m_panel->items().cend(); ++it) {
        const QRect r = it.value().boundingRect();
        XMLElement* e = doc.NewElement("MONITOR");
        e->SetAttribute("INDEX", index++);
        e->SetAttribute("LEFT", r.x());
        e->SetAttribute("TOP", r.y());
        e->SetAttribute("WIDTH", r.width());
        e->SetAttribute("HEIGHT", r.height());
        e->SetAttribute("SCRN", it.key()->screenNum());
        e->SetAttribute("DEVID", unsigned(it.key()->deviceId()));
        root->InsertEndChild(e);
    }
    return 0;
}

void CTVWall::loadFromXML(const QString& path)
{
    if (path.isNull())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    XMLDocument doc;
    // An empty or unparsable file leaves the panel and the bindings untouched and publishes
    // nothing.
    if (bytes.isEmpty() || doc.Parse(bytes.constData(), size_t(bytes.size())) != tinyxml2::XML_SUCCESS)
        return;
    const int result = readXml(doc);
    if (result != 0)
        qCWarning(lcTvWall, "TVWall.xml: reading stopped with %d", result);
    // Whatever got bound is published, even after a partial read.
    saveDecoderSetting();
}

bool CTVWall::savetoXML(const QString& path)
{
    if (path.isNull())
        return false;
    // The bindings are published even when the write below fails.
    saveDecoderSetting();
    XMLDocument doc;
    writeXml(doc);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, which is left out of the file.
    const std::string text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return halvex3::WriteFileAtomically(QFile::encodeName(path).toStdString(), text);
}
