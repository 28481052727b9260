/*
 * Provides emap helpers and CEMapDocument, which owns a tinyxml2 tree for map.info. The helpers
 * read numeric attributes with clamping, pack keys, check bare file names, and locate and decode
 * map pictures. Load parses the file, or falls back to an EMAPDATA skeleton with GlobalID, IMGINFO
 * and MAPINFO sections while noting whether something unreadable sat at the path. EnsureSection
 * adds a missing section in that order. Save first renames any such unreadable file aside and then
 * writes the printed document atomically.
 */
#include "emap/emapdocument.h"

#include "data/atomicfile.h"
#include "data/datamanage.h"
#include "emap/emapservices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <climits>
#include <cstring>
#include <cstdint>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace emap {

namespace {

// Digits after blanks and a sign, saturated to [lo, hi].
int64_t ReadClamped(const char* text, int64_t lo, int64_t hi)
{
    // Null gives 0, as does text with no digits after the blanks and sign.
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate as a negative number so that the lowest value fits; stop
    // growing once past every bound of interest.
    int64_t value = 0;
    constexpr int64_t kCap = int64_t(1) << 40;
    // Digits are still consumed once value reaches 2^40 but no longer change it, so value stays
    // far from int64 overflow yet beyond every bound used. For example, "  -42x" reads -42, and
    // "99999999999999" saturates to INT_MAX in ReadInt.
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value < kCap)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

} // namespace

int ReadInt(const char* text)
{
    return int(ReadClamped(text, INT_MIN, INT_MAX));
}

uint32_t ReadUInt(const char* text)
{
    // Negative text clamps to 0; for example, "-5" gives 0.
    return uint32_t(ReadClamped(text, 0, UINT32_MAX));
}

int AttrInt(const XMLElement* e, const char* name, int absent)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    // A missing attribute or a null element gives absent, while a present but non-numeric
    // attribute gives 0.
    return v ? ReadInt(v) : absent;
}

uint32_t AttrUInt(const XMLElement* e, const char* name, uint32_t absent)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? ReadUInt(v) : absent;
}

bool HasAttr(const XMLElement* e, const char* name)
{
    return e && e->Attribute(name);
}

QString AttrText(const XMLElement* e, const char* name)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

void SetAttrInt(XMLElement* e, const char* name, int value)
{
    e->SetAttribute(name, QByteArray::number(value).constData());
}

void SetAttrUInt(XMLElement* e, const char* name, uint32_t value)
{
    e->SetAttribute(name, QByteArray::number(value).constData());
}

int MakeKey(uint32_t id, uint32_t channelType, uint32_t channel)
{
    // Packs the id above bit 10, with channelType*512 + channel beneath it. For example, id 3,
    // type 1 and channel 5 give 3072+512+5 = 3589, and KeyId(3589) = 3589>>10 = 3. The arithmetic
    // is unsigned, and the result is converted to int.
    return int(id * 1024u + channelType * 512u + channel);
}

uint32_t KeyId(int key)
{
    return uint32_t(key) >> 10;
}

bool IsBareFileName(const QString& name)
{
    // Rejects empty names, ".", "..", control characters and either slash, so the name stays a
    // single component inside the maps folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\')
            return false;
    }
    return true;
}

QString MapsDir()
{
    return CDataManage::GetInstance()->GetUserFolder() + QStringLiteral("/maps");
}

QString MapInfoPath()
{
    return MapsDir() + QStringLiteral("/map.info");
}

QImage LoadMapImage(const QString& fileName, const QSize& scaledTo)
{
    if (!IsBareFileName(fileName))
        return QImage();
    const int limitMb = EMapServices().imageAllocationLimitMb;
    // A process-wide QImageReader setting, applied before every read.
    QImageReader::setAllocationLimit(limitMb);
    QImageReader reader(MapsDir() + QLatin1Char('/') + fileName);
    // Judged by the picture's own size, so that a list icon decoded small
    // does not admit a picture the map could not show.
    const QSize full = reader.size();
    // Estimated at 4 bytes per pixel. An 8000x8000 picture needs 256000000 bytes, which a limit of
    // 128 (134217728 bytes) rejects; a limit of 0 skips this check.
    if (limitMb > 0 && full.isValid() && qint64(full.width()) * full.height() * 4 > (qint64(limitMb) << 20)) {
        qCDebug(lcEMap) << "Picture beyond the allocation limit:" << fileName << full;
        return QImage();
    }
    if (scaledTo.isValid())
        reader.setScaledSize(scaledTo);
    QImage image = reader.read();
    if (image.isNull())
        qCDebug(lcEMap) << "Picture not loaded:" << fileName << reader.errorString();
    return image;
}

} // namespace emap

CEMapDocument::CEMapDocument()
    : m_doc(std::make_unique<XMLDocument>())
{
}

CEMapDocument::~CEMapDocument() = default;

CEMapDocument::LoadResult CEMapDocument::Load(const QString& path)
{
    m_path = path;
    m_doc->Clear();
    m_keepUnreadable = false;
    const bool exists = QFileInfo::exists(path);
    const QByteArray name = QFile::encodeName(path);
    // Success needs the file to exist, parse and have a root element.
    if (exists && m_doc->LoadFile(name.constData()) == tinyxml2::XML_SUCCESS && m_doc->RootElement()) {
        m_lastLoad = Parsed;
        return m_lastLoad;
    }
    m_doc->Clear();
    BuildSkeleton();
    // Something on disk that is not a readable map file is kept aside, not
    // overwritten, by the first save.
    m_keepUnreadable = exists || QFileInfo(path).isSymLink();
    // A dangling symlink reads as Absent yet still sets m_keepUnreadable.
    m_lastLoad = exists ? Unreadable : Absent;
    return m_lastLoad;
}

void CEMapDocument::BuildSkeleton()
{
    XMLElement* root = m_doc->NewElement("EMAPDATA");
    m_doc->InsertEndChild(root);
    XMLElement* global = m_doc->NewElement("GlobalID");
    global->SetAttribute("id", "10000");
    root->InsertEndChild(global);
    root->InsertEndChild(m_doc->NewElement("IMGINFO"));
    root->InsertEndChild(m_doc->NewElement("MAPINFO"));
}

XMLElement* CEMapDocument::Root()
{
    return m_doc->FirstChildElement();
}

XMLElement* CEMapDocument::Section(const char* name)
{
    XMLElement* root = Root();
    return root ? root->FirstChildElement(name) : nullptr;
}

XMLElement* CEMapDocument::EnsureSection(const char* name)
{
    XMLElement* root = Root();
    if (!root)
        return nullptr;
    if (XMLElement* found = root->FirstChildElement(name))
        return found;
    // An unknown name gets rank 3 and is appended.
    static const char* const kOrder[] = {"GlobalID", "IMGINFO", "MAPINFO"};
    int rank = 0;
    while (rank < 3 && std::strcmp(kOrder[rank], name) != 0)
        ++rank;
    XMLElement* created = m_doc->NewElement(name);
    if (std::strcmp(name, "GlobalID") == 0)
        created->SetAttribute("id", "10000");
    // In front of the first section that must follow it; else last.
    XMLElement* before = nullptr;
    for (int later = rank + 1; later < 3 && !before; ++later)
        before = root->FirstChildElement(kOrder[later]);
    // For example, adding IMGINFO to GlobalID and MAPINFO gives rank 1 and before is MAPINFO, so
    // IMGINFO goes right after GlobalID.
    if (before) {
        tinyxml2::XMLNode* previous = before->PreviousSibling();
        if (previous)
            root->InsertAfterChild(previous, created);
        else
            root->InsertFirstChild(created);
    } else {
        root->InsertEndChild(created);
    }
    return created;
}

QByteArray CEMapDocument::Print() const
{
    tinyxml2::XMLPrinter printer;
    m_doc->Print(&printer);
    // CStr includes everything up to the terminator.
    return QByteArray(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

bool CEMapDocument::Save(QString* keptAs)
{
    if (m_path.isEmpty())
        return false;
    // The existing content is renamed to the path plus .unreadable, then .unreadable.1, .2 and so
    // on up to 10000. A failed rename ends the save without writing.
    if (m_keepUnreadable && (QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink())) {
        QString target = m_path + QStringLiteral(".unreadable");
        for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
            if (n > 10000)
                return false;
            target = m_path + QStringLiteral(".unreadable.") + QString::number(n);
        }
        if (!QFile::rename(m_path, target))
            return false;
        m_keepUnreadable = false;
        if (keptAs)
            *keptAs = target;
    }
    // Like every user file: whole or not at all, readable by the owner only.
    const QByteArray text = Print();
    if (!halvex3::WriteFileAtomically(QFile::encodeName(m_path).toStdString(),
                                      std::string_view(text.constData(), size_t(text.size()))))
        return false;
    // Also cleared after a successful write, so later saves overwrite in place.
    m_keepUnreadable = false;
    return true;
}
