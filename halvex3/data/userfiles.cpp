/*
 * Reads and writes the two account files through tinyxml2 documents, both under a root element
 * named Userinfo. XMLUserInfo holds one account's text fields, three numbers and a list of device
 * entries; XMLUserList holds entries in a map keyed by id, a counter for the next id and a cursor
 * kept as a key. Each LoadFile parses the whole file first and only then clears the object and
 * hands the document to its reader. Each SaveFile builds a fresh document with the matching writer
 * and passes the printed text to SaveDocument.
 */
#include "data/userfiles.h"

#include "data/atomicfile.h"
#include "data/devicename.h"
#include "data/textfield.h"

#include <QString>

#include <tinyxml2.h>

#include <climits>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Prints the document and writes it atomically: 0 on success, -102 when the write fails.
int SaveDocument(const char* path, const XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating zero, so one is taken off; a printer that produced nothing
    // gives an empty text rather than a size of -1.
    const std::string_view text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return halvex3::WriteFileAtomically(path, text) ? 0 : -102;
}

} // namespace

// A file that does not parse returns -102 before ClearDevices, so the record stays as it was; once
// it parses, the device list is emptied and the reader's result is returned.
int XMLUserInfo::LoadFile(const char* path)
{
    if (!path)
        return -101;
    XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS)
        return -102;
    ClearDevices();
    return ReadUserInfo(doc);
}

// Missing text attributes give -402 and missing numbers -401. The four text attributes are checked
// before anything is stored, so a -402 there changes nothing. A later failure leaves the numbers
// read so far set, and a failing UserDevice leaves the devices appended before it in the list.
int XMLUserInfo::ReadUserInfo(const XMLDocument& doc)
{
    const XMLElement* root = doc.FirstChildElement("Userinfo");
    if (!root)
        return -201;
    const char* name = root->Attribute("UserName");
    if (!name)
        return -402;
    const char* picture = root->Attribute("PicturePath");
    if (!picture)
        return -402;
    const char* phone = root->Attribute("UserPhone");
    if (!phone)
        return -402;
    const char* password = root->Attribute("UserPassword");
    if (!password)
        return -402;
    // Each number is stored as soon as it is read, as the file format's
    // readers always did.
    const char* text = root->Attribute("UserID");
    if (!text)
        return -401;
    UserID = halvex3::ParseLeadingInt(text);
    if (!(text = root->Attribute("UserType")))
        return -401;
    UserType = halvex3::ParseLeadingInt(text);
    if (!(text = root->Attribute("UserPower")))
        return -401;
    UserPower = halvex3::ParseLeadingInt(text);

    // The texts are stored only after all three numbers were found; SetField cuts each to its
    // field size minus one at a UTF-8 boundary.
    halvex3::SetField(UserName, name);
    halvex3::SetField(UserPassword, password);
    halvex3::SetField(PicturePath, picture);
    halvex3::SetField(UserPhone, phone);

    // Each device element needs all four attributes; an account without UserDevice elements loads
    // with an empty list.
    for (const XMLElement* e = root->FirstChildElement("UserDevice"); e; e = e->NextSiblingElement("UserDevice")) {
        const char* devName = e->Attribute("DeviceName");
        if (!devName)
            return -402;
        const char* devIp = e->Attribute("DeviceIP");
        if (!devIp)
            return -402;
        const char* devType = e->Attribute("DeviceType");
        if (!devType)
            return -401;
        const char* devPort = e->Attribute("DevicePort");
        if (!devPort)
            return -401;
        USER_DEVICE_INFO device{};
        halvex3::SetField(device.DeviceName, devName);
        halvex3::SetField(device.DeviceIP, devIp);
        device.DeviceType = halvex3::ParseLeadingInt(devType);
        device.DevicePort = halvex3::ParseLeadingInt(devPort);
        m_devices.push_back(device);
    }
    return 0;
}

void XMLUserInfo::WriteUserInfo(XMLDocument& doc) const
{
    // Clear discards whatever the document held, so the output holds only this record: a
    // declaration and one Userinfo element.
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("Userinfo");
    // The fields are copied into strings because a full field has no terminator, while
    // SetAttribute needs a zero-terminated text.
    const std::string name(halvex3::FieldText(UserName));
    const std::string picture(halvex3::FieldText(PicturePath));
    const std::string phone(halvex3::FieldText(UserPhone));
    const std::string password(halvex3::FieldText(UserPassword));
    root->SetAttribute("UserName", name.c_str());
    root->SetAttribute("PicturePath", picture.c_str());
    root->SetAttribute("UserPhone", phone.c_str());
    root->SetAttribute("UserPassword", password.c_str());
    // Written as unsigned, so a negative id appears in the file as its unsigned value.
    root->SetAttribute("UserID", static_cast<unsigned>(UserID));
    root->SetAttribute("UserType", UserType);
    root->SetAttribute("UserPower", UserPower);
    for (const USER_DEVICE_INFO& device : m_devices) {
        XMLElement* e = doc.NewElement("UserDevice");
        const std::string devName(halvex3::FieldText(device.DeviceName));
        const std::string devIp(halvex3::FieldText(device.DeviceIP));
        e->SetAttribute("DeviceName", devName.c_str());
        e->SetAttribute("DeviceIP", devIp.c_str());
        e->SetAttribute("DeviceType", device.DeviceType);
        e->SetAttribute("DevicePort", device.DevicePort);
        root->InsertEndChild(e);
    }
    doc.InsertEndChild(root);
}

int XMLUserInfo::SaveFile(const char* path) const
{
    if (!path)
        return -101;
    XMLDocument doc;
    WriteUserInfo(doc);
    return SaveDocument(path, doc);
}

// Removes only the first device whose address text equals `address` byte for byte; -1 for a null
// address or no match.
int XMLUserInfo::DeleteDevice(const char* address)
{
    if (!address)
        return -1;
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (halvex3::FieldText(it->DeviceIP) == address) {
            m_devices.erase(it);
            return 0;
        }
    }
    return -1;
}

int XMLUserInfo::ClearDevices()
{
    m_devices.clear();
    return 0;
}

// Copies every field and the device list; copying onto itself is skipped and still returns 0.
int XMLUserInfo::CopyFrom(const XMLUserInfo* other)
{
    if (!other)
        return -1;
    if (other != this)
        *this = *other;
    return 0;
}

// As for XMLUserInfo, a file that does not parse leaves the list untouched. Clear empties the
// entries and the cursor but keeps the id counter, which the reader then overwrites from GlobalID
// or raises.
int XMLUserList::LoadFile(const char* path)
{
    if (!path)
        return -101;
    XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS)
        return -102;
    Clear();
    return ReadUserList(doc);
}

// GlobalID is optional, but one without ID returns -401 before any user is read and without
// raising the counter. A User without UserID (-401) or UserName (-402) stops the loop, and the
// users read before it stay listed. Two users with the same id keep the later one.
int XMLUserList::ReadUserList(const XMLDocument& doc)
{
    const XMLElement* root = doc.FirstChildElement("Userinfo");
    if (!root)
        return -201;
    int result = 0;
    if (const XMLElement* global = root->FirstChildElement("GlobalID")) {
        const char* id = global->Attribute("ID");
        if (!id)
            return -401;
        m_nextId = halvex3::ParseLeadingInt(id);
    }
    for (const XMLElement* e = root->FirstChildElement("User"); e; e = e->NextSiblingElement("User")) {
        const char* id = e->Attribute("UserID");
        if (!id) {
            result = -401;
            break;
        }
        const char* name = e->Attribute("UserName");
        if (!name) {
            result = -402;
            break;
        }
        USER_LIST_INFO entry{};
        entry.UserID = halvex3::ParseLeadingInt(id);
        halvex3::SetField(entry.UserName, name);
        m_entries[entry.UserID] = entry;
    }
    // An old or hand-edited list may lack GlobalID or hold a counter below an
    // id it lists; the next account must never get an id already in use.
    RaiseNextIdAboveEntries();
    return result;
}

// The map is ordered by id, so rbegin is the largest. Example: counter 3 with ids 2 and 5 becomes
// 6, and a counter of 0 or below becomes 1 first. With INT_MAX listed the counter stays INT_MAX,
// which AddUser refuses.
void XMLUserList::RaiseNextIdAboveEntries()
{
    if (m_nextId < 1)
        m_nextId = 1;
    if (!m_entries.empty()) {
        const int largest = m_entries.rbegin()->first;
        if (largest >= m_nextId)
            m_nextId = largest < INT_MAX ? largest + 1 : INT_MAX;
    }
}

// GlobalID comes first, then one User element per entry in ascending id order; counter and ids are
// written as unsigned values.
void XMLUserList::WriteUserList(XMLDocument& doc) const
{
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("Userinfo");
    XMLElement* global = doc.NewElement("GlobalID");
    global->SetAttribute("ID", static_cast<unsigned>(m_nextId));
    root->InsertEndChild(global);
    for (const auto& [id, entry] : m_entries) {
        XMLElement* e = doc.NewElement("User");
        const std::string name(halvex3::FieldText(entry.UserName));
        e->SetAttribute("UserID", static_cast<unsigned>(entry.UserID));
        e->SetAttribute("UserName", name.c_str());
        root->InsertEndChild(e);
    }
    doc.InsertEndChild(root);
}

int XMLUserList::SaveFile(const char* path) const
{
    if (!path)
        return -101;
    XMLDocument doc;
    WriteUserList(doc);
    return SaveDocument(path, doc);
}

// Compares case-insensitively after decoding both names as UTF-8, by a linear scan of every entry;
// null gives false.
bool XMLUserList::IsUserExist(const char* name) const
{
    if (!name)
        return false;
    const QString wanted = QString::fromUtf8(name).toLower();
    for (const auto& [id, entry] : m_entries) {
        if (FieldString(entry.UserName).toLower() == wanted)
            return true;
    }
    return false;
}

// The counter is raised first so an id already listed is never reused, and INT_MAX is refused so
// the increment cannot overflow. Example: with the counter at 6 the entry gets id 6, which is also
// written back into the caller's record; 6 is returned and the counter becomes 7.
int XMLUserList::AddUser(USER_LIST_INFO* entry)
{
    if (!entry || IsUserExist(std::string(halvex3::FieldText(entry->UserName)).c_str()))
        return -1;
    RaiseNextIdAboveEntries();
    if (m_nextId == INT_MAX)
        return -1;
    entry->UserID = m_nextId;
    m_entries[m_nextId] = *entry;
    return m_nextId++;
}

// Leaves the cursor as it is: since the cursor is a key, GetNextUser still finds the entry after a
// deleted current one.
int XMLUserList::DeleteUser(int id)
{
    return m_entries.erase(id) ? 0 : -1;
}

// -1 when the id is not listed or out is null; otherwise a copy of the entry.
int XMLUserList::GetUserById(int id, USER_LIST_INFO* out) const
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

// Keeps the id counter, so ids are not handed out again after the list is emptied.
int XMLUserList::Clear()
{
    m_entries.clear();
    m_cursorValid = false;
    return 0;
}

// Puts the cursor on the smallest id; out may be null to only position it. An empty list leaves no
// cursor and returns -1.
int XMLUserList::GetFirstUser(USER_LIST_INFO* out)
{
    if (m_entries.empty()) {
        m_cursorValid = false;
        return -1;
    }
    m_cursorValid = true;
    m_cursorId = m_entries.begin()->first;
    if (out)
        *out = m_entries.begin()->second;
    return 0;
}

int XMLUserList::GetNextUser(USER_LIST_INFO* out, bool eraseCurrent)
{
    if (!m_cursorValid)
        return -1;
    // Erasing a map entry invalidates only that entry's iterator, so `next` stays valid across the
    // erase. Example: with ids 2, 5 and 9, the cursor on 5 and eraseCurrent set, 5 is removed and
    // the cursor moves to 9.
    auto next = m_entries.upper_bound(m_cursorId);
    if (eraseCurrent)
        m_entries.erase(m_cursorId);
    // At the end the current entry is still erased when asked, the cursor is dropped and -1 is
    // returned.
    if (next == m_entries.end()) {
        m_cursorValid = false;
        return -1;
    }
    m_cursorId = next->first;
    if (out)
        *out = next->second;
    return 0;
}
