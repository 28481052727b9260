// The user's e-map file "map.info": a tinyxml2 document of pictures (IMGINFO),
// maps (MAPINFO) and the picture-id counter (GlobalID), loaded with a skeleton
// when the file cannot be parsed and saved atomically. Also the lenient
// number reading every e-map reader uses, the keys of hot points and the
// loading of map pictures, which accepts bare file names only.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <tinyxml2.h>

#include <cstdint>
#include <memory>

namespace emap {

// Lenient decimal reading: leading blanks, an optional sign and the digits
// that follow count; the rest is ignored; no digits give 0. Values beyond the
// type saturate instead of overflowing.
int ReadInt(const char* text);
uint32_t ReadUInt(const char* text);
int AttrInt(const tinyxml2::XMLElement* e, const char* name, int absent = 0);
uint32_t AttrUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t absent = 0);
bool HasAttr(const tinyxml2::XMLElement* e, const char* name);
QString AttrText(const tinyxml2::XMLElement* e, const char* name);
void SetAttrInt(tinyxml2::XMLElement* e, const char* name, int value);
void SetAttrUInt(tinyxml2::XMLElement* e, const char* name, uint32_t value);

// Key of a hot point: id x 1024 + channel type x 512 + channel, in unsigned
// 32-bit arithmetic (ids that leave 32 bits wrap instead of overflowing).
int MakeKey(uint32_t id, uint32_t channelType, uint32_t channel);
// The identifier part of a key (its upper 22 bits).
uint32_t KeyId(int key);

// A picture name as the file keeps it: a file name without folder, not "."
// or "..", without control characters. Anything else is refused.
bool IsBareFileName(const QString& name);

// <user folder>/maps and <user folder>/maps/map.info.
QString MapsDir();
QString MapInfoPath();

// Loads a picture of the maps folder by its bare file name; a null image when
// the name is refused, the file is missing, unreadable, corrupt or beyond the
// image allocation bound. A valid `scaledTo` decodes at that size.
QImage LoadMapImage(const QString& fileName, const QSize& scaledTo = QSize());

} // namespace emap

class CEMapDocument {
public:
    enum LoadResult {
        Parsed,      // the file was read
        Absent,      // no file: the skeleton
        Unreadable,  // a file that could not be read or parsed: the skeleton
    };

    CEMapDocument();
    ~CEMapDocument();
    CEMapDocument(const CEMapDocument&) = delete;
    CEMapDocument& operator=(const CEMapDocument&) = delete;

    // Parses the file; when that fails the document holds the skeleton
    // EMAPDATA{GlobalID id=10000, IMGINFO, MAPINFO}. Nothing is written.
    LoadResult Load(const QString& path);
    LoadResult LastLoad() const { return m_lastLoad; }
    const QString& Path() const { return m_path; }

    tinyxml2::XMLDocument* Doc() { return m_doc.get(); }
    // The first element of the document, whatever its name.
    tinyxml2::XMLElement* Root();
    // First child of the root with that name; null when absent.
    tinyxml2::XMLElement* Section(const char* name);
    tinyxml2::XMLElement* ImgInfo() { return Section("IMGINFO"); }
    tinyxml2::XMLElement* GlobalId() { return Section("GlobalID"); }
    tinyxml2::XMLElement* MapInfo() { return Section("MAPINFO"); }
    // The section, created under the root when missing so that GlobalID,
    // IMGINFO and MAPINFO keep their order. Null only without a root.
    tinyxml2::XMLElement* EnsureSection(const char* name);

    // Writes the whole document to the path it was loaded from through a
    // temporary file renamed into place. Before the first save over a file
    // that did not parse, that file is kept beside it under the next free
    // name "map.info.unreadable", "map.info.unreadable.1", ...; `keptAs`
    // then receives that path. False when anything fails; the file on disk is
    // then unchanged.
    bool Save(QString* keptAs = nullptr);

    // The document as the printer writes it.
    QByteArray Print() const;

private:
    void BuildSkeleton();

    std::unique_ptr<tinyxml2::XMLDocument> m_doc;
    QString m_path;
    LoadResult m_lastLoad = Absent;
    // A file that failed to parse is still on disk and must be kept aside
    // before the first save.
    bool m_keepUnreadable = false;
};
