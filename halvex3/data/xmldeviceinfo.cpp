/*
 * Keeps a user's device list as a tinyxml2 document under a DeviceInfo root holding a GlobalID
 * counter element and Device elements, and reads, edits and saves it under one mutex. Edits change
 * the document in memory and set the dirty flag. The thread's run loop calls SaveTick once a
 * second and writes the file after 30 dirty ticks, while SaveFile, Reset and the destructor write
 * at once. Reading goes through a cursor on the next Device element, which is advanced or dropped
 * whenever that element is deleted or the document is cleared or reloaded. Identifiers come from
 * m_nextId, which is kept above every stored ID.
 */
#include "data/xmldeviceinfo.h"

#include "data/atomicfile.h"
#include "data/textfield.h"

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

constexpr const char* kRoot = "DeviceInfo";
constexpr const char* kGlobalId = "GlobalID";
constexpr const char* kDevice = "Device";
// Dirty ticks before a background save; with run's one-second wait, roughly 30 seconds.
constexpr int kTicksPerSave = 30;

// Which text AnyDeviceMatches compares: DevName, Adress or, for serials, MAC.
enum MatchField { kMatchName, kMatchAddress, kMatchSerial };

} // namespace

XMLDeviceInfo::XMLDeviceInfo() = default;

XMLDeviceInfo::~XMLDeviceInfo()
{
    // The save thread is stopped first, so it can no longer save or read members while they are
    // being destroyed.
    StopSaveThread();
    // Only a changed document is written: rewriting after a failed load would
    // replace the user's (damaged) file with an empty list.
    std::lock_guard lock(m_mutex);
    if (m_dirty && !m_path.empty() && m_doc)
        SaveLocked();
}

void XMLDeviceInfo::KeepDamagedFile(const char* path)
{
    // A file that exists but does not parse is copied aside before a later
    // save can overwrite it, so a hand-edited or half-restored list can still
    // be recovered. The copy holds the device passwords: it is written whole
    // and owner-only from its creation (a plain copy would take the damaged
    // file's mode first), replacing an earlier copy. The list was just read
    // whole by the parser, so it is read whole here too.
    std::error_code ec;
    // A missing path, a non-file, an empty file or any filesystem error ends here, so a first run
    // without a list writes no copy.
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec)
        return;
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A failed or empty read leaves an earlier copy as it is.
    if (!in.bad() && !content.empty())
        halvex3::WriteFileAtomically(std::string(path) + ".damaged", content);
}

// The path is stored before loading, so a later save goes there even when the load fails. The
// document is created once and reused, and the cursor is dropped because it points into the old
// contents. The dirty flag and the counter are left as they were.
int XMLDeviceInfo::LoadFile(const char* path)
{
    if (!path)
        return -101;
    std::lock_guard lock(m_mutex);
    m_path = path;
    if (!m_doc)
        m_doc = std::make_unique<XMLDocument>();
    m_cursor = nullptr;
    if (m_doc->LoadFile(path) != tinyxml2::XML_SUCCESS) {
        m_doc->Clear();
        KeepDamagedFile(path);
        return -102;
    }
    return 0;
}

int XMLDeviceInfo::SaveFile()
{
    std::lock_guard lock(m_mutex);
    return SaveLocked();
}

// The caller holds m_mutex. The dirty flag is cleared only after a successful write.
int XMLDeviceInfo::SaveLocked()
{
    if (m_path.empty() || !m_doc)
        return -101;
    tinyxml2::XMLPrinter printer;
    m_doc->Print(&printer);
    // CStrSize counts the terminating zero, hence the minus one.
    const std::string_view text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    if (!halvex3::WriteFileAtomically(m_path, text))
        return -102;
    m_dirty = false;
    return 0;
}

// The first DeviceInfo element, or null without document or root; every lookup starts here.
XMLElement* XMLDeviceInfo::Root() const
{
    return m_doc ? m_doc->FirstChildElement(kRoot) : nullptr;
}

// Starts from an all-zero record. The nine numbers are required and the strings are optional,
// empty when absent. ID, Port and the three channel counts go straight into out, whereas bIp,
// DevFac, DevType and OrgID pass through int locals and, with the strings, are stored only after
// every number was found.
int XMLDeviceInfo::ParseDevice(const XMLElement* element, DEVICE_INFO* out)
{
    *out = DEVICE_INFO{};
    auto number = [element](const char* name, int* value) {
        const char* text = element->Attribute(name);
        if (!text)
            return false;
        *value = halvex3::ParseLeadingInt(text);
        return true;
    };
    int bIp = 0, devFac = 0, devType = 0, orgId = 0;
    if (!number("ID", &out->ID) || !number("bIp", &bIp))
        return -401;
    const char* name = element->Attribute("DevName");
    const char* address = element->Attribute("Adress");
    const char* mac = element->Attribute("MAC");
    if (!number("Port", &out->Port))
        return -401;
    const char* user = element->Attribute("UserName");
    const char* password = element->Attribute("PassWord");
    if (!number("TotalChannel", &out->TotalChannel) || !number("DigitChannel", &out->DigitChannel)
        || !number("AlarmChannel", &out->AlarmChannel) || !number("DevFac", &devFac)
        || !number("DevType", &devType) || !number("OrgID", &orgId))
        return -401;
    out->bIp = bIp;
    out->DevFac = devFac;
    out->DevType = devType;
    out->OrgID = orgId;
    halvex3::SetField(out->DevName, name ? name : "");
    halvex3::SetField(out->Adress, address ? address : "");
    halvex3::SetField(out->MAC, mac ? mac : "");
    halvex3::SetField(out->UserName, user ? user : "");
    halvex3::SetField(out->PassWord, password ? password : "");
    return 0;
}

// Returns the first Device element's record and leaves the cursor on the element after it, so
// GetNextDevice returns the second. A null out also drops the cursor.
int XMLDeviceInfo::GetFirstDevice(DEVICE_INFO* out)
{
    std::lock_guard lock(m_mutex);
    XMLElement* root = Root();
    const XMLElement* first = root ? root->FirstChildElement(kDevice) : nullptr;
    if (!first || !out) {
        m_cursor = nullptr;
        return -1;
    }
    ParseDevice(first, out);  // a partly filled element still counts
    m_cursor = first->NextSiblingElement(kDevice);
    return 0;
}

// -1 once the cursor has passed the last element; the parse result is ignored here as well.
int XMLDeviceInfo::GetNextDevice(DEVICE_INFO* out)
{
    std::lock_guard lock(m_mutex);
    if (!m_cursor || !out)
        return -1;
    ParseDevice(m_cursor, out);
    m_cursor = m_cursor->NextSiblingElement(kDevice);
    return 0;
}

// The caller holds m_mutex. Elements without an ID count as 0, negative IDs never beat the
// starting 0, and ParseLeadingInt clamps a value past INT_MAX to INT_MAX.
int XMLDeviceInfo::LargestStoredId() const
{
    int largest = 0;
    const XMLElement* root = Root();
    for (const XMLElement* e = root ? root->FirstChildElement(kDevice) : nullptr; e;
         e = e->NextSiblingElement(kDevice)) {
        const int id = halvex3::ParseLeadingInt(e->Attribute("ID"));
        largest = std::max(largest, id);
    }
    return largest;
}

// Example: GlobalID ID="3" with stored IDs 1, 2 and 7 sets the counter to 8, and 8 is returned.
int XMLDeviceInfo::ReadGlobalId(int* out)
{
    std::lock_guard lock(m_mutex);
    XMLElement* root = Root();
    XMLElement* global = root ? root->FirstChildElement(kGlobalId) : nullptr;
    if (!global)
        return -1;
    const char* text = global->Attribute("ID");
    if (!text)
        return -401;
    // Never hand out an identifier a stored device already has, whatever the
    // counter says; a duplicate would shadow that device.
    const int largest = LargestStoredId();
    m_nextId = std::max(halvex3::ParseLeadingInt(text), largest < INT_MAX ? largest + 1 : INT_MAX);
    if (out)
        *out = m_nextId;
    return 0;
}

// SetAttribute replaces an attribute of the same name, so ModifyDevice rewrites an existing
// element in place. The strings are copied because a full field has no terminator. ID, Port and
// OrgID are written as unsigned values, so a negative one appears as its unsigned form.
void XMLDeviceInfo::WriteAttributes(XMLElement* element, const DEVICE_INFO& info)
{
    const std::string mac(halvex3::FieldText(info.MAC));
    const std::string name(halvex3::FieldText(info.DevName));
    const std::string address(halvex3::FieldText(info.Adress));
    const std::string user(halvex3::FieldText(info.UserName));
    const std::string password(halvex3::FieldText(info.PassWord));
    element->SetAttribute("ID", static_cast<unsigned>(info.ID));
    element->SetAttribute("bIp", info.bIp);
    element->SetAttribute("MAC", mac.c_str());
    element->SetAttribute("DevName", name.c_str());
    element->SetAttribute("Adress", address.c_str());
    element->SetAttribute("Port", static_cast<unsigned>(info.Port));
    element->SetAttribute("UserName", user.c_str());
    element->SetAttribute("PassWord", password.c_str());
    element->SetAttribute("TotalChannel", info.TotalChannel);
    element->SetAttribute("DigitChannel", info.DigitChannel);
    element->SetAttribute("AlarmChannel", info.AlarmChannel);
    element->SetAttribute("DevFac", info.DevFac);
    element->SetAttribute("DevType", info.DevType);
    element->SetAttribute("OrgID", static_cast<unsigned>(info.OrgID));
}

// Example: counter 5 with a stored ID 7 gives the record ID 8 and leaves 9 as the counter and as
// GlobalID's ID, so the file records the next free identifier. When the counter has reached
// INT_MAX, false is returned and nothing is added.
bool XMLDeviceInfo::AddDevice(DEVICE_INFO* info)
{
    if (!info)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_doc)
        m_doc = std::make_unique<XMLDocument>();
    const int largest = LargestStoredId();
    if (m_nextId <= largest)
        m_nextId = largest + 1;
    if (m_nextId >= INT_MAX)
        return false;
    info->ID = m_nextId++;

    XMLElement* root = Root();
    if (!root)
        m_doc->Clear();  // before any new node: Clear also frees unattached nodes
    XMLElement* device = m_doc->NewElement(kDevice);
    // Without a DeviceInfo root the document is rebuilt as declaration, root, GlobalID, then the
    // device. Otherwise GlobalID is created when missing, after the devices.
    if (!root) {
        m_doc->InsertEndChild(m_doc->NewDeclaration());
        root = m_doc->NewElement(kRoot);
        XMLElement* global = m_doc->NewElement(kGlobalId);
        global->SetAttribute("ID", static_cast<unsigned>(m_nextId));
        root->InsertEndChild(global);
        root->InsertEndChild(device);
        m_doc->InsertEndChild(root);
    } else {
        root->InsertEndChild(device);
        XMLElement* global = root->FirstChildElement(kGlobalId);
        if (!global) {
            global = m_doc->NewElement(kGlobalId);
            root->InsertEndChild(global);
        }
        global->SetAttribute("ID", static_cast<unsigned>(m_nextId));
    }
    WriteAttributes(device, *info);
    // Only the in-memory document changes; the file follows at the next save.
    m_dirty = true;
    return true;
}

// The caller holds m_mutex. Returns the first Device element whose parsed ID equals id; elements
// missing a required number are skipped, so they cannot be modified or deleted by identifier.
XMLElement* XMLDeviceInfo::FindDeviceElement(int id) const
{
    XMLElement* root = Root();
    for (XMLElement* e = root ? root->FirstChildElement(kDevice) : nullptr; e; e = e->NextSiblingElement(kDevice)) {
        DEVICE_INFO parsed;
        if (ParseDevice(e, &parsed) == 0 && parsed.ID == id)
            return e;
    }
    return nullptr;
}

// An unknown id or a null info changes nothing and leaves the dirty flag as it was.
void XMLDeviceInfo::ModifyDevice(int id, const DEVICE_INFO* info)
{
    if (!info)
        return;
    std::lock_guard lock(m_mutex);
    XMLElement* element = FindDeviceElement(id);
    if (!element)
        return;
    DEVICE_INFO copy = *info;
    copy.ID = id;  // the element keeps its identifier
    WriteAttributes(element, copy);
    m_dirty = true;
}

int XMLDeviceInfo::DeleteDevice(int id)
{
    std::lock_guard lock(m_mutex);
    XMLElement* root = Root();
    if (!root)
        return -1;
    XMLElement* element = FindDeviceElement(id);
    if (!element)
        return -1;
    // The cursor moves past the element before DeleteChild frees it, so GetNextDevice never reads
    // a freed node.
    if (m_cursor == element)
        m_cursor = element->NextSiblingElement(kDevice);
    root->DeleteChild(element);
    m_dirty = true;
    return 0;
}

// Empties the document but leaves path, counter and dirty flag as they were, so a clear on its own
// does not make the document dirty.
void XMLDeviceInfo::Clear()
{
    std::lock_guard lock(m_mutex);
    if (m_doc)
        m_doc->Clear();
    m_cursor = nullptr;
}

// The pending change is written before the document is dropped; the tick count is reset so the
// next user's first change waits the full 30 ticks. The save thread is not stopped here.
void XMLDeviceInfo::Reset()
{
    std::lock_guard lock(m_mutex);
    if (m_dirty && !m_path.empty() && m_doc)
        SaveLocked();
    m_doc.reset();
    m_path.clear();
    m_cursor = nullptr;
    m_nextId = 1;
    m_dirty = false;
    m_dirtyTicks = 0;
}

// Compares the stored text byte for byte, without case folding. Elements that do not parse are
// skipped, and a null text gives false.
bool XMLDeviceInfo::AnyDeviceMatches(const char* text, int field)
{
    if (!text)
        return false;
    std::lock_guard lock(m_mutex);
    XMLElement* root = Root();
    for (XMLElement* e = root ? root->FirstChildElement(kDevice) : nullptr; e; e = e->NextSiblingElement(kDevice)) {
        DEVICE_INFO parsed;
        if (ParseDevice(e, &parsed) != 0)
            continue;
        const std::string_view value = field == kMatchName      ? halvex3::FieldText(parsed.DevName)
                                     : field == kMatchAddress   ? halvex3::FieldText(parsed.Adress)
                                                                : halvex3::FieldText(parsed.MAC);
        if (value == text)
            return true;
    }
    return false;
}

bool XMLDeviceInfo::IsNameUsed(const char* name) { return AnyDeviceMatches(name, kMatchName); }
bool XMLDeviceInfo::IsAddressUsed(const char* address) { return AnyDeviceMatches(address, kMatchAddress); }
// A serial is matched against the MAC attribute.
bool XMLDeviceInfo::IsSerialUsed(const char* serial) { return AnyDeviceMatches(serial, kMatchSerial); }

// The tick count advances only while the document is dirty: the first 29 dirty ticks return 1 and
// the 30th saves and restarts the count. A clean document returns 1 without counting.
int XMLDeviceInfo::SaveTick()
{
    std::lock_guard lock(m_mutex);
    if (!m_dirty)
        return 1;
    if (m_dirtyTicks++ != kTicksPerSave - 1)
        return 1;
    m_dirtyTicks = 0;
    // A failed write keeps the dirty flag, so the change is tried again on the
    // next round instead of being lost.
    m_lastBackgroundSave = SaveLocked();
    return m_lastBackgroundSave;
}

// The stop mutex is released during SaveTick so StopSaveThread can set the flag while a save runs.
// The wait returns early once m_stop is set and notified, so stopping does not wait out the
// second. saveFailed is emitted from this thread.
void XMLDeviceInfo::run()
{
    std::unique_lock stopLock(m_stopMutex);
    while (!m_stop) {
        stopLock.unlock();
        const int result = SaveTick();
        if (result < 0)
            emit saveFailed(result);
        stopLock.lock();
        m_stopCv.wait_for(stopLock, std::chrono::milliseconds(1000), [this] { return m_stop; });
    }
}

// m_stop is set under the mutex before notify_all, so run cannot miss the wake-up between its
// check and its wait. QThread::wait then blocks until run has returned, or returns at once when
// the thread is not running.
void XMLDeviceInfo::StopSaveThread()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    wait();
    // Allow a later start (a new login in the same store).
    std::lock_guard lock(m_stopMutex);
    m_stop = false;
}

bool XMLDeviceInfo::IsDirty() const
{
    // Read under m_mutex because the save thread clears the flag.
    std::lock_guard lock(m_mutex);
    return m_dirty;
}

int XMLDeviceInfo::NextId() const
{
    std::lock_guard lock(m_mutex);
    return m_nextId;
}

std::string XMLDeviceInfo::Path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

int XMLDeviceInfo::LastBackgroundSaveResult() const
{
    std::lock_guard lock(m_mutex);
    return m_lastBackgroundSave;
}
