/*
 * Finds and loads a device's local ability XML. FindLocalXmlFile walks an index document (a
 * DeviceList tree) using texts taken from the device configuration record: the type number,
 * software version, build date and serial. It returns the path of the matching file in the library
 * directory. LoadLocalXmlZip then opens LocalXml.zip in that path's directory and parses the entry
 * with the same base name into a CXmlDoc. The version and date formatters build the texts the
 * index is matched against, and GetResolutionName turns a packed resolution code into its display
 * name.
 */
#include "LocalXml.h"

#include <unzip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "AbilityLib.h"

namespace {

constexpr size_t kNameBufferSize = 256;

// Names that could mean a different place than a plain folder path inside
// the archive never match.
bool IsUnsafeEntryName(const char* name, size_t length)
{
    // A shorter strlen means the name holds a NUL before size_filename bytes, so the text compared
    // would not be the whole stored name.
    if (std::strlen(name) != length)
        return true;
    if (length == 0 || name[0] == '/' || std::strchr(name, '\\') != nullptr)
        return true;
    const std::string text(name, length);
    size_t start = 0;
    // Each '/'-separated component is checked: "a/../b" splits into "a", "..", "b" and is refused,
    // while "a/..b" passes. Looping while start <= size means a name ending in '/' still has its
    // empty last component checked.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

struct ZipCloser {
    // unique_ptr calls the deleter only for a non-null handle, so a failed unzOpen64 is never
    // passed to unzClose.
    void operator()(void* zip) const { unzClose(zip); }
};

} // namespace

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LoadLocalXmlZip(CXmlDoc& doc, const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) {
        // Without a directory the archive would be looked for in the current
        // directory; the archive is only ever read beside the library.
        AbilityLog(1, "no local xml path [%s]", path.c_str());
        return false;
    }
    const std::string fileName = path.substr(slash + 1);
    // For "/opt/lib/Dev.xml" the archive is "/opt/lib/LocalXml.zip". The entry looked for is any
    // entry whose last component is "Dev.xml", in whatever folder of the archive it sits.
    const std::string archive = path.substr(0, slash + 1) + "LocalXml.zip";

    std::unique_ptr<void, ZipCloser> zip(unzOpen64(archive.c_str()));
    if (!zip) {
        AbilityLog(1, "open zip package error, package path %s", archive.c_str());
        return false;
    }
    unz_global_info64 global{};
    int err = unzGetGlobalInfo64(zip.get(), &global);
    if (err != UNZ_OK) {
        AbilityLog(1, "get zip package info error[%d], package path %s", err, archive.c_str());
        return false;
    }
    // One byte more than the largest entry: a full entry still ends in a NUL,
    // and a read that fills it shows the entry is too large.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLocalEntryMax + 1]);
    if (!buffer) {
        AbilityLog(1, "alloc memory error, memory size[%d]", static_cast<int>(kLocalEntryMax));
        return false;
    }

    bool result = false;
    err = unzGoToFirstFile(zip.get());
    // Both the library's iteration status and the entry count bound the walk. The first usable
    // entry whose base name matches ends it, whether it loads or fails. An archive with no such
    // entry returns false.
    for (ZPOS64_T index = 0; err == UNZ_OK && index < global.number_entry; ++index) {
        char name[kNameBufferSize] = {};
        unz_file_info64 info{};
        // One byte below the buffer size is passed, so the zero-filled buffer always keeps a final
        // NUL. size_filename still reports the stored length, which the next check uses to spot a
        // truncated name.
        err = unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) {
            AbilityLog(1, "get single file in zip package error[%d], filename %s", err, name);
            return false;
        }
        bool candidate = true;
        if (info.size_filename >= kNameBufferSize || IsUnsafeEntryName(name, info.size_filename)) {
            AbilityLog(1, "skip zip entry with unusable name, filename %s", name);
            candidate = false;
        }
        if (candidate && BaseName(name) == fileName) {
            // The header size is checked first. The read loop below enforces the limit again by
            // counting the bytes actually inflated.
            if (info.uncompressed_size > kLocalEntryMax) {
                AbilityLog(1, "single file in zip package too large[%llu], filename %s",
                           static_cast<unsigned long long>(info.uncompressed_size), name);
                return false;
            }
            if ((info.flag & 1u) != 0) {
                // No key is known for encrypted entries.
                AbilityLog(1, "single file in zip package encrypted, filename %s", name);
                return false;
            }
            err = unzOpenCurrentFile(zip.get());
            if (err != UNZ_OK) {
                AbilityLog(1, "open single file in zip package error[%d], filename %s", err, name);
                return false;
            }
            // Zero-filling the whole buffer keeps the text NUL-terminated after the `total` bytes
            // read.
            std::memset(buffer.get(), 0, kLocalEntryMax + 1);
            size_t total = 0;
            int r = 1;
            // Asks for up to kLocalEntryMax + 1 bytes in all. r == 0 ends the entry and r < 0 is
            // an error. Filling the extra byte shows the entry exceeds the limit, whatever its
            // header said.
            while (total < kLocalEntryMax + 1) {
                r = unzReadCurrentFile(zip.get(), buffer.get() + total,
                                       static_cast<unsigned>(kLocalEntryMax + 1 - total));
                if (r <= 0)
                    break;
                total += static_cast<size_t>(r);
            }
            if (r < 0) {
                AbilityLog(1, "read single file in zip package error[%d], filename %s", r, name);
                unzCloseCurrentFile(zip.get());
                return false;
            }
            if (total > kLocalEntryMax) {
                AbilityLog(1, "single file in zip package larger than [%d], filename %s",
                           static_cast<int>(kLocalEntryMax), name);
                unzCloseCurrentFile(zip.get());
                return false;
            }
            err = unzCloseCurrentFile(zip.get());
            if (err != UNZ_OK) {
                AbilityLog(1, "read single file in zip package error[%d], filename %s", err, name);
                return false;
            }
            // SetDoc parses exactly `total` bytes. ResetPos reports whether a root element exists,
            // so an entry that is not XML returns false.
            doc.SetDoc(buffer.get(), total);
            result = doc.ResetPos();
            break;
        }
        err = unzGoToNextFile(zip.get());
    }
    return result;
}

// A zero top byte selects the other layout: 0x00030002 gives major 3 and minor 2, "v32", while
// 0x04010000 gives major 4 and minor 1, "v41". The two numbers are written with no separator.
void FormatVersionText(uint32_t version, char* out)
{
    unsigned major;
    unsigned minor;
    if ((version >> 24) == 0) {
        major = (version >> 16) & 0xFF;
        minor = version & 0xFF;
    } else {
        major = (version >> 24) & 0xFF;
        minor = (version >> 16) & 0xFF;
    }
    std::snprintf(out, 16, "v%u%u", major, minor);
}

void FormatBuildDateText(uint32_t buildDate, char* out)
{
    // Each of the low three bytes becomes two decimal digits, so 0x00010203 gives "010203". Bits
    // 24-31 are ignored.
    std::snprintf(out, 16, "%02u%02u%02u", (buildDate >> 16) & 0xFF, (buildDate >> 8) & 0xFF, buildDate & 0xFF);
}

namespace {

struct ResolutionName {
    uint32_t width;
    uint32_t height;
    uint32_t hz;
    bool interlaced;
    const char* name;
};

constexpr ResolutionName kResolutions[] = {
    {800, 600, 60, false, "SVGA_60HZ"},     {800, 600, 75, false, "SVGA_75HZ"},
    {1024, 768, 60, false, "XGA_60HZ"},     {1024, 768, 75, false, "XGA_75HZ"},
    {1280, 720, 50, false, "720P_50HZ"},    {1280, 720, 60, false, "720P_60HZ"},
    {1280, 960, 60, false, "SXGA2_60HZ"},   {1280, 1024, 60, false, "SXGA_60HZ"},
    {1600, 1200, 30, false, "UXGA_30HZ"},   {1600, 1200, 60, false, "UXGA_60HZ"},
    {1680, 1050, 60, false, "WSXGA_60HZ"},  {1920, 1080, 24, false, "1080P_24HZ"},
    {1920, 1080, 25, false, "1080P_25HZ"},  {1920, 1080, 30, false, "1080P_30HZ"},
    {1920, 1080, 50, false, "1080P_50HZ"},  {1920, 1080, 60, false, "1080P_60HZ"},
    {1920, 1200, 30, false, "WUXGA_30HZ"},  {1920, 1200, 60, false, "WUXGA_60HZ"},
    {1920, 1080, 50, true, "1080I_50HZ"},   {1920, 1080, 60, true, "1080I_60HZ"},
};

} // namespace

int GetResolutionName(uint32_t code, char* out)
{
    const char* name = "ERROR";
    if (code == 0) {
        name = "NOT_AVALIABLE";
    } else {
        for (const ResolutionName& r : kResolutions) {
            // Codes pack the interlace flag at bit 28, the width from bit 16, half the height from
            // bit 8 and the rate in the low byte. For example, 1280x720 at 60 Hz gives 0x05000000
            // | 0x16800 | 0x3C = 0x0501683C. An interlaced entry adds 0x10000000.
            const uint32_t value = (r.interlaced ? 1u << 28 : 0u) | r.width << 16 | (r.height / 2) << 8 | r.hz;
            if (value == code) {
                name = r.name;
                break;
            }
        }
    }
    // Output is cut to 13 characters plus a NUL. Code 0 gives the not-available name and a code
    // missing from the table gives "ERROR". The return value is the length actually written.
    std::snprintf(out, 14, "%s", name);
    return static_cast<int>(std::strlen(out));
}

namespace {

// The type text matches when its first occurrence is a whole item of the
// comma-separated list.
bool TypeListMatches(const std::string& list, const std::string& type)
{
    const size_t at = list.find(type);
    if (at == std::string::npos || type.empty())
        return false;
    // List "3,31" with type "3" matches at 0 and the match ends on ','. List "31" fails because
    // the character after the match is '1'.
    const bool startOk = at == 0 || list[at - 1] == ',';
    const size_t end = at + type.size();
    const bool endOk = end == list.size() || list[end] == ',';
    return startOk && endOk;
}

std::string Join(const std::string& directory, const std::string& fileText)
{
    // Only the base name of the index text counts: the archive is always the
    // one beside the library.
    return directory + "/" + BaseName(fileText);
}

// Level 3 and the children of "BuildDate".
std::string FindInVersion(CXmlDoc& list, const std::string& directory, const std::string& serial,
                          const std::string& buildDate)
{
    // Siblings are read in order and the first decisive one wins. A File returns its path at once.
    // A SerialNumber returns only when a comma piece of its first attribute is contained in the
    // serial. A BuildDate whose first attribute contains the date descends into its children. Any
    // other tag ends the search with an empty result.
    do {
        const std::string tag = list.GetTagName();
        if (tag == "SerialNumber") {
            const std::string pieces = list.GetFirstAttrib();
            size_t start = 0;
            while (true) {
                size_t comma = pieces.find(',', start);
                const std::string piece = pieces.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (serial.find(piece) != std::string::npos) {
                    // The path text is the element's own leading text, or the text of its first
                    // child element when it has one.
                    std::string text = list.GetData();
                    if (list.IntoElem())
                        text = list.GetData();
                    return Join(directory, text);
                }
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (tag == "File") {
            return Join(directory, list.GetData());
        } else if (tag == "BuildDate") {
            if (list.GetFirstAttrib().find(buildDate) != std::string::npos) {
                if (!list.IntoElem())
                    return {};
                // The BuildDate children are searched with the same rules, and the search never
                // returns to the siblings of BuildDate.
                return FindInVersion(list, directory, serial, buildDate);
            }
        } else {
            return {};
        }
    } while (list.NextElem());
    return {};
}

} // namespace

std::string FindLocalXmlFileIn(const ABILITY_DEVICE_INFO* info, const CXmlDoc& source, const std::string& directory)
{
    if (info == nullptr)
        return {};
    // A copy is walked so the caller's document and position stay as they were. The copy starts at
    // its root element.
    CXmlDoc list(source);
    const uint8_t* cfg = info->struDeviceCfg;
    // The one-byte type field takes precedence; only a zero there falls back to the 16-bit type
    // word.
    unsigned type = cfg[devcfg::kDevTypeByte];
    if (type == 0)
        type = ReadField<uint16_t>(cfg, devcfg::kDevTypeWord);
    const std::string typeText = std::to_string(type);
    char versionText[16];
    FormatVersionText(ReadField<uint32_t>(cfg, devcfg::kSoftwareVersion), versionText);
    char dateText[16];
    FormatBuildDateText(ReadField<uint32_t>(cfg, devcfg::kBuildDate), dateText);
    // The serial may fill all 48 bytes with no NUL, so strnlen bounds it.
    const std::string serial(reinterpret_cast<const char*>(cfg + devcfg::kSerial),
                             strnlen(reinterpret_cast<const char*>(cfg + devcfg::kSerial), devcfg::kSerialLen));

    // FindElem looks at the root element and its following siblings for DeviceList. Its children
    // are the level-1 entries, each listing device types in its first attribute.
    if (!list.FindElem("DeviceList") || !list.IntoElem())
        return {};
    // Level 1.
    bool found = false;
    do {
        // A File met before any type matches serves every device that reaches it, and its path is
        // returned at once.
        if (list.GetTagName() == "File")
            return Join(directory, list.GetData());
        if (TypeListMatches(list.GetFirstAttrib(), typeText)) {
            found = true;
            break;
        }
    } while (list.NextElem());
    if (!found || !list.IntoElem())
        return {};
    // Level 2; no way back to level 1.
    do {
        if (list.GetTagName() == "File")
            return Join(directory, list.GetData());
        // The version text is matched as a substring of the first attribute. As on level 1, a File
        // that comes earlier returns at once.
        if (list.GetFirstAttrib().find(versionText) != std::string::npos) {
            if (!list.IntoElem())
                return {};
            return FindInVersion(list, directory, serial, dateText);
        }
    } while (list.NextElem());
    return {};
}

std::string FindLocalXmlFile(const ABILITY_DEVICE_INFO* info, const CXmlDoc& list)
{
    // Paths resolve against the directory that GetAbilityLibDirectory returns.
    return FindLocalXmlFileIn(info, list, GetAbilityLibDirectory());
}
