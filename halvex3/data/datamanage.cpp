/*
 * Keeps the client's run-time data in memory, guarding each group of maps with its own mutex, and
 * mirrors the device list to the user's data.xml through an XMLDeviceInfo object that runs its own
 * save thread. Callers reach one shared instance through GetInstance. A login empties the store
 * with ClearUserData and then fills it from the user folder with LoadUserData. Lookups hand out
 * copies or fill caller records, and the First/Next pairs walk a map through a stored cursor that
 * later calls resume from. Per-channel maps use string keys, and a device's entries are picked out
 * through KeyBelongsToDevice.
 */
#include "data/datamanage.h"

#include "base/translatedbox.h"
#include "base/lazyinstance.h"

#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "data/xmldeviceinfo.h"
#include "base/language.h"

#include <QFile>
#include <QMessageBox>

#include <algorithm>
#include <cstring>

namespace {

// Holds the single store that GetInstance returns and ReleaseInstance drops.
CLazyInstance<CDataManage> g_instance;

} // namespace

CDataManage::CDataManage()
    : m_deviceFile(std::make_unique<XMLDeviceInfo>())
{
    // The log asks for its keep-days pair through this callback, which reads the alarm-log and
    // system-log save times under the config lock on every call, so a later SetConfig or
    // ReadConfig takes effect without registering again.
    m_log.SetKeepDays([this] {
        std::lock_guard lock(m_configMutex);
        return std::pair{m_config.AlarmLogSaveTime, m_config.SystemLogSaveTime};
    });
}

CDataManage::~CDataManage()
{
    // The device-list save thread is stopped before the log database is closed.
    m_deviceFile->StopSaveThread();
    m_log.Close();
    // The device-list file saves data.xml once more as it goes.
}

CDataManage* CDataManage::GetInstance()
{
    return g_instance.Get();
}

void CDataManage::ReleaseInstance()
{
    g_instance.Release();
}

// ---- devices ---------------------------------------------------------------

std::optional<DEVICE_INFO> CDataManage::GetDeviceInfo(int32_t id) const
{
    std::lock_guard lock(m_deviceMutex);
    const auto it = m_devices.find(id);
    if (it == m_devices.end())
        return std::nullopt;
    return it->second;
}

// Scans linearly in identifier order under the device lock and returns the first match, so with
// duplicate values the lowest identifier wins; match runs while the non-recursive lock is held and
// must not call back into the store.
std::optional<DEVICE_INFO> CDataManage::FindDevice(const std::function<bool(const DEVICE_INFO&)>& match) const
{
    std::lock_guard lock(m_deviceMutex);
    for (const auto& [id, info] : m_devices) {
        if (match(info))
            return info;
    }
    return std::nullopt;
}

std::optional<DEVICE_INFO> CDataManage::GetDeviceInfoByName(const char* name) const
{
    // A null name yields no match instead of being compared.
    if (!name)
        return std::nullopt;
    return FindDevice([name](const DEVICE_INFO& d) { return halvex3::FieldText(d.DevName) == name; });
}

std::optional<DEVICE_INFO> CDataManage::GetDeviceInfoByAddress(const char* address) const
{
    // A null address yields no match instead of being compared.
    if (!address)
        return std::nullopt;
    return FindDevice([address](const DEVICE_INFO& d) { return halvex3::FieldText(d.Adress) == address; });
}

std::optional<DEVICE_INFO> CDataManage::GetDeviceInfoByLoginHandle(int32_t handle) const
{
    // Login handles are compared as plain integers; if several devices share a value, the lowest
    // identifier is returned.
    return FindDevice([handle](const DEVICE_INFO& d) { return d.LoginHandle == handle; });
}

std::vector<DEVICE_INFO> CDataManage::GetDevices() const
{
    // Copies every record under one lock, so the snapshot shows a single moment of the map.
    std::lock_guard lock(m_deviceMutex);
    std::vector<DEVICE_INFO> out;
    out.reserve(m_devices.size());
    for (const auto& [id, info] : m_devices)
        out.push_back(info);
    return out;
}

// Starts the shared cursor: returns the lowest-identifier device and stores the identifier of the
// one after it, or invalidates the cursor when that was the only device, so GetNextDevice then
// returns false. An empty list or null out also invalidates it.
bool CDataManage::GetFirstDevice(DEVICE_INFO* out)
{
    std::lock_guard lock(m_deviceMutex);
    if (m_devices.empty() || !out) {
        m_deviceCursorValid = false;
        return false;
    }
    *out = m_devices.begin()->second;
    const auto next = std::next(m_devices.begin());
    m_deviceCursorValid = next != m_devices.end();
    m_deviceCursor = m_deviceCursorValid ? next->first : 0;
    return true;
}

bool CDataManage::GetNextDevice(DEVICE_INFO* out)
{
    std::lock_guard lock(m_deviceMutex);
    if (!m_deviceCursorValid || !out)
        return false;
    // lower_bound rather than find: if the stored identifier was removed meanwhile, the walk goes
    // on with the next larger one. Example: devices 3, 7, 9; GetFirstDevice returns 3 and stores
    // 7; 7 is deleted; this call returns 9 and invalidates the cursor.
    const auto it = m_devices.lower_bound(m_deviceCursor);
    if (it == m_devices.end()) {
        m_deviceCursorValid = false;
        return false;
    }
    *out = it->second;
    const auto next = std::next(it);
    m_deviceCursorValid = next != m_devices.end();
    m_deviceCursor = m_deviceCursorValid ? next->first : 0;
    return true;
}

int32_t CDataManage::AddDevice(DEVICE_INFO* info)
{
    // A null record is reported like a clash, with 0.
    if (!info)
        return 0;
    const std::string name(halvex3::FieldText(info->DevName));
    const std::string address(halvex3::FieldText(info->Adress));
    const std::string serial(halvex3::FieldText(info->MAC));
    // Devices found by serial number have no address: an empty address is
    // nobody's, so two of them do not clash (their serials are compared).
    if (m_deviceFile->IsNameUsed(name.c_str()) || (!address.empty() && m_deviceFile->IsAddressUsed(address.c_str()))
        || (info->bIp == 1 && m_deviceFile->IsSerialUsed(serial.c_str())))
        return 0;
    // Uniqueness was checked against the device-list file, not m_devices, and without the device
    // lock. The file's AddDevice receives the same pointer, and info->ID as it stands afterwards
    // keys the in-memory copy and is returned.
    if (!m_deviceFile->AddDevice(info))
        return 0;
    // Memory is updated only after the file accepted the device, so a failed file add leaves
    // m_devices unchanged.
    std::lock_guard lock(m_deviceMutex);
    m_devices[info->ID] = *info;
    return info->ID;
}

int CDataManage::ModifyDevice(int32_t id, const DEVICE_INFO* info)
{
    if (!info)
        return -1;
    const std::string name(halvex3::FieldText(info->DevName));
    {
        std::lock_guard lock(m_deviceMutex);
        // The name clash is checked in memory: any other identifier with the same name text
        // rejects the change with -1 before anything is written, while a device keeping its own
        // name passes.
        for (const auto& [otherId, other] : m_devices) {
            if (otherId != id && halvex3::FieldText(other.DevName) == name)
                return -1;
        }
        const auto it = m_devices.find(id);
        // An unknown id changes nothing in memory, yet the file is still asked to modify it and 0
        // is returned.
        if (it != m_devices.end()) {
            it->second = *info;
            // The identifier is forced back to id, so a record copied from another device cannot
            // change this entry's ID field.
            it->second.ID = id;
        }
    }
    // The file is written after the device lock is released, keeping to one lock at a time.
    m_deviceFile->ModifyDevice(id, info);
    return 0;
}

bool CDataManage::UpdateDevice(int32_t id, const std::function<void(DEVICE_INFO&)>& edit)
{
    std::lock_guard lock(m_deviceMutex);
    const auto it = m_devices.find(id);
    if (it == m_devices.end())
        return false;
    // edit runs while m_deviceMutex is held, so it must not call back into the store. Only memory
    // changes; UpdateDeviceToXml writes the record out.
    edit(it->second);
    // Restored so the callback cannot re-key the stored record.
    it->second.ID = id;
    return true;
}

void CDataManage::UpdateDeviceToXml(int32_t id)
{
    // The record is copied under the lock, and the copy is written with no lock held.
    const auto info = GetDeviceInfo(id);
    if (info)
        m_deviceFile->ModifyDevice(id, &*info);
}

void CDataManage::DeleteDeviceInfo(int32_t id)
{
    {
        std::lock_guard lock(m_deviceMutex);
        m_devices.erase(id);
    }
    // The in-memory entry is gone before the file is told, each under its own handling.
    m_deviceFile->DeleteDevice(id);
}

void CDataManage::RemoveDevice(int32_t id)
{
    // Drops the device and then its login state, talk formats, channel names and channel statuses,
    // taking each lock in turn and never two at once.
    DeleteDeviceInfo(id);
    EraseDeviceState(id);
    {
        std::lock_guard lock(m_talkMutex);
        m_talkFormats.erase(id);
    }
    {
        std::lock_guard lock(m_channelNameMutex);
        m_channelNames.erase(id);
    }
    std::lock_guard lock(m_channelStatusMutex);
    for (auto it = m_channelStatus.begin(); it != m_channelStatus.end();) {
        // String keys give no range for one device, so every key is tested; erase returns the
        // following iterator, which keeps the loop valid.
        if (KeyBelongsToDevice(it->first, id))
            it = m_channelStatus.erase(it);
        else
            ++it;
    }
}

int CDataManage::SaveDeviceList()
{
    // Returns the file's result code unchanged.
    return m_deviceFile->SaveFile();
}

// ---- login states, per-device records, decoders ------------------------------

int32_t CDataManage::GetDeviceState(int32_t id) const
{
    std::lock_guard lock(m_stateMutex);
    const auto it = m_deviceStates.find(id);
    // A device with no recorded state reads as 0.
    return it == m_deviceStates.end() ? 0 : it->second;
}

void CDataManage::SetDeviceState(int32_t id, int32_t state)
{
    std::lock_guard lock(m_stateMutex);
    m_deviceStates[id] = state;
}

void CDataManage::EraseDeviceState(int32_t id)
{
    std::lock_guard lock(m_stateMutex);
    m_deviceStates.erase(id);
}

int CDataManage::SetDeviceConfig2(int32_t id, const TALK_FORMAT_LIST& record)
{
    std::lock_guard lock(m_talkMutex);
    // Overwrites any earlier record for the device; always 0.
    m_talkFormats[id] = record;
    return 0;
}

// The second parameter is not read. Copies the first 16 bytes of the first entry; -1 when the
// device has no record, its count is zero or negative, or out is null.
int CDataManage::GetTalkAudioInfo(int32_t id, int, uint8_t out[16]) const
{
    std::lock_guard lock(m_talkMutex);
    const auto it = m_talkFormats.find(id);
    if (it == m_talkFormats.end() || it->second.count <= 0 || !out)
        return -1;
    std::memcpy(out, &it->second.entries[0], 16);
    return 0;
}

int CDataManage::SetChannelNameConfig(int32_t id, const CHANNEL_NAME_CONFIG& record)
{
    std::lock_guard lock(m_channelNameMutex);
    m_channelNames[id] = record;
    return 0;
}

int CDataManage::GetChannelNameConfig(int32_t id, CHANNEL_NAME_CONFIG* out) const
{
    std::lock_guard lock(m_channelNameMutex);
    const auto it = m_channelNames.find(id);
    if (it == m_channelNames.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

int32_t CDataManage::GetDecoderScreenDiv(int32_t id) const
{
    // A division is reported only while the device's state is 2; any other state gives 0. The
    // state lock is released before the decoder lock is taken.
    if (GetDeviceState(id) != 2)
        return 0;
    std::lock_guard lock(m_decoderMutex);
    const auto it = m_screenDivisions.find(id);
    return it == m_screenDivisions.end() ? 0 : it->second;
}

void CDataManage::SetDecoderScreenDiv(int32_t id, int32_t division)
{
    std::lock_guard lock(m_decoderMutex);
    m_screenDivisions[id] = division;
}

std::map<int32_t, int32_t> CDataManage::GetTvWallDecoders() const
{
    std::lock_guard lock(m_decoderMutex);
    // Returns a copy of the whole map.
    return m_tvWallDecoders;
}

void CDataManage::SetTvWallDecoders(const std::map<int32_t, int32_t>& decoders)
{
    std::lock_guard lock(m_decoderMutex);
    // Replaces the whole map rather than merging into it.
    m_tvWallDecoders = decoders;
}

// ---- per-channel state ----------------------------------------------------------

bool CDataManage::GetChannelStatus(std::string key, CHANNEL_STATUS* out) const
{
    std::lock_guard lock(m_channelStatusMutex);
    const auto it = m_channelStatus.find(key);
    if (it == m_channelStatus.end() || !out)
        return false;
    *out = it->second;
    return true;
}

void CDataManage::SetChannelStatus(std::string key, CHANNEL_STATUS status)
{
    std::lock_guard lock(m_channelStatusMutex);
    // key is taken by value so it can be moved into the map when a new entry is created.
    m_channelStatus[std::move(key)] = status;
}

void CDataManage::SetDeviceChannelStatus(int32_t id, CHANNEL_STATUS status)
{
    std::lock_guard lock(m_channelStatusMutex);
    // Only existing keys are updated; a channel with no entry does not gain one.
    for (auto& [key, value] : m_channelStatus) {
        if (KeyBelongsToDevice(key, id))
            value = status;
    }
}

bool CDataManage::GetHandleRecordState(std::string key) const
{
    std::lock_guard lock(m_handleRecordMutex);
    const auto it = m_handleRecords.find(key);
    // An absent key reads as not recording.
    return it != m_handleRecords.end() && it->second;
}

void CDataManage::SetHandleRecordState(std::string key, bool recording)
{
    std::lock_guard lock(m_handleRecordMutex);
    m_handleRecords[std::move(key)] = recording;
}

// The cursor holds the key last returned. Unlike the device cursor, it stays valid after the last
// entry until GetNextHandleRecord finds nothing past it.
int CDataManage::GetFirstHandleRecord(bool* recording, std::string* key)
{
    std::lock_guard lock(m_handleRecordMutex);
    if (m_handleRecords.empty()) {
        m_handleCursorValid = false;
        return -1;
    }
    const auto it = m_handleRecords.begin();
    m_handleCursorValid = true;
    m_handleCursor = it->first;
    if (recording)
        *recording = it->second;
    if (key)
        *key = it->first;
    return 0;
}

int CDataManage::GetNextHandleRecord(bool* recording, std::string* key)
{
    std::lock_guard lock(m_handleRecordMutex);
    if (!m_handleCursorValid)
        return -1;
    // upper_bound finds the first key after the one last returned, so keys added or removed
    // meanwhile do not break the walk. Example: keys "1:0", "1:1", "2:0"; after "1:1" this returns
    // "2:0", and the next call fails with -1 and invalidates the cursor.
    const auto it = m_handleRecords.upper_bound(m_handleCursor);
    if (it == m_handleRecords.end()) {
        m_handleCursorValid = false;
        return -1;
    }
    m_handleCursor = it->first;
    if (recording)
        *recording = it->second;
    if (key)
        *key = it->first;
    return 0;
}

int CDataManage::GetPtzRunState(std::string key, PTZ_RUN_STATE* out) const
{
    std::lock_guard lock(m_ptzRunMutex);
    const auto it = m_ptzRunStates.find(key);
    if (it == m_ptzRunStates.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

int CDataManage::SetPtzRunState(std::string key, PTZ_RUN_STATE state)
{
    std::lock_guard lock(m_ptzRunMutex);
    m_ptzRunStates[std::move(key)] = state;
    return 0;
}

void CDataManage::SetChannelSvacInfo(int32_t id, int32_t channel, SVAC_CHANNEL_INFO info)
{
    std::lock_guard lock(m_svacMutex);
    // ChannelKey(id, channel) builds the key in the same form GetChannelSvacInfo looks up.
    m_svac[ChannelKey(id, channel)] = info;
}

int CDataManage::GetChannelSvacInfo(int32_t id, int32_t channel, SVAC_CHANNEL_INFO* out) const
{
    std::lock_guard lock(m_svacMutex);
    const auto it = m_svac.find(ChannelKey(id, channel));
    if (it == m_svac.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

// ---- PTZ presets and cruise tours ------------------------------------------------------

bool CDataManage::HasPtzPresets(std::string key) const
{
    std::lock_guard lock(m_ptzPresetMutex);
    // True once any call has made an entry for the channel, even an empty one: SetPtzPreset and
    // SetPtzPresetList create it through operator[], and deletions leave it in place.
    return m_ptzPresets.count(key) != 0;
}

std::optional<PTZ_POINT> CDataManage::GetPtzPreset(std::string key, int preset) const
{
    std::lock_guard lock(m_ptzPresetMutex);
    const auto it = m_ptzPresets.find(key);
    if (it == m_ptzPresets.end())
        return std::nullopt;
    // Searched in list order; the first point with the number is returned.
    for (const PTZ_POINT& p : it->second) {
        if (p.preset == preset)
            return p;
    }
    return std::nullopt;
}

bool CDataManage::GetPtzPresetList(std::string key, PTZ_PRESET_LIST* out) const
{
    std::lock_guard lock(m_ptzPresetMutex);
    const auto it = m_ptzPresets.find(key);
    if (it == m_ptzPresets.end() || !out)
        return false;
    // A channel never holds more than the record has room for: one point per
    // preset number, and preset numbers are 8-bit.
    const size_t n = std::min(it->second.size(), std::size(out->points));
    out->count = static_cast<int32_t>(n);
    std::copy_n(it->second.begin(), n, out->points);
    return true;
}

namespace {

// The caller holds m_ptzPresetMutex. Replacing in place keeps the list order and avoids adding a
// second point with the same preset number.
void SetPresetLocked(std::vector<PTZ_POINT>& list, const PTZ_POINT& point)
{
    for (PTZ_POINT& p : list) {
        if (p.preset == point.preset) {
            p = point;
            return;
        }
    }
    list.push_back(point);
}

} // namespace

void CDataManage::SetPtzPreset(std::string key, const PTZ_POINT* point)
{
    if (!point)
        return;
    std::lock_guard lock(m_ptzPresetMutex);
    SetPresetLocked(m_ptzPresets[std::move(key)], *point);
}

void CDataManage::SetPtzPresetList(std::string key, const PTZ_PRESET_LIST& list)
{
    // Counts below 0 become 0 and those above kPtzMaxPresets are cut, so list.points is never read
    // past that bound.
    const int count = std::clamp<int>(list.count, 0, kPtzMaxPresets);
    std::lock_guard lock(m_ptzPresetMutex);
    auto& stored = m_ptzPresets[std::move(key)];
    // Only a count of 0 empties the list; otherwise points are merged. Example: stored presets 1
    // and 2, list holding 2 and 5; the result is 1, 2 with the new values, then 5.
    if (count == 0) {
        stored.clear();
        return;
    }
    for (int i = 0; i < count; ++i)
        SetPresetLocked(stored, list.points[i]);
}

void CDataManage::DelPtzPreset(std::string key, const PTZ_POINT* point)
{
    if (!point)
        return;
    std::lock_guard lock(m_ptzPresetMutex);
    const auto it = m_ptzPresets.find(key);
    if (it == m_ptzPresets.end())
        return;
    auto& list = it->second;
    // Only the first point with that number is removed; tours that use it keep it until
    // DelPresetFromTours runs.
    const auto p = std::find_if(list.begin(), list.end(), [&](const PTZ_POINT& x) { return x.preset == point->preset; });
    if (p != list.end())
        list.erase(p);
}

bool CDataManage::HasPtzTours(std::string key) const
{
    std::lock_guard lock(m_ptzTourMutex);
    return m_ptzTours.count(key) != 0;
}

namespace {

// The caller holds m_ptzTourMutex. A new tour number creates an empty tour before the size check,
// and a full tour rejects the point.
bool AddTourPointLocked(std::map<uint16_t, std::vector<PTZ_POINT>>& tours, uint16_t tour, const PTZ_POINT& point)
{
    auto& points = tours[tour];
    // PTZ_TOUR.points has room for 64: a longer tour could not be handed out.
    if (points.size() >= static_cast<size_t>(kPtzMaxTourPoints))
        return false;
    points.push_back(point);
    return true;
}

} // namespace

bool CDataManage::AddPtzTourPoint(std::string key, const PTZ_TOUR_POINT* point)
{
    if (!point)
        return false;
    std::lock_guard lock(m_ptzTourMutex);
    // wTour selects the tour inside the channel's entry, which operator[] creates when absent.
    return AddTourPointLocked(m_ptzTours[std::move(key)], point->wTour, point->point);
}

void CDataManage::DelPtzTourPoint(std::string key, const PTZ_TOUR_POINT* point, int index)
{
    if (!point)
        return;
    std::lock_guard lock(m_ptzTourMutex);
    const auto it = m_ptzTours.find(key);
    if (it == m_ptzTours.end())
        return;
    const auto tour = it->second.find(point->wTour);
    if (tour == it->second.end())
        return;
    auto& points = tour->second;
    // A negative index removes by preset number, the first match only; a non-negative index
    // removes by position, and one at or past the tour's size is ignored.
    if (index < 0) {
        const auto p = std::find_if(points.begin(), points.end(),
                                    [&](const PTZ_POINT& x) { return x.preset == point->point.preset; });
        if (p != points.end())
            points.erase(p);
    } else if (static_cast<size_t>(index) < points.size()) {
        points.erase(points.begin() + index);
    }
}

void CDataManage::DelPresetFromTours(std::string key, const PTZ_POINT* point)
{
    if (!point)
        return;
    std::lock_guard lock(m_ptzTourMutex);
    const auto it = m_ptzTours.find(key);
    if (it == m_ptzTours.end())
        return;
    // Every tour of the channel loses all points with that preset number; a tour emptied this way
    // stays in the map.
    for (auto& [number, points] : it->second)
        std::erase_if(points, [&](const PTZ_POINT& x) { return x.preset == point->preset; });
}

void CDataManage::DelPtzTour(std::string key, int tour)
{
    std::lock_guard lock(m_ptzTourMutex);
    const auto it = m_ptzTours.find(key);
    // Out-of-range numbers are refused before the cast to uint16_t, which would otherwise wrap,
    // for example 65537 to 1.
    if (it != m_ptzTours.end() && tour >= 0 && tour <= 0xFFFF)
        it->second.erase(static_cast<uint16_t>(tour));
}

void CDataManage::ClearPtzTours(std::string key)
{
    std::lock_guard lock(m_ptzTourMutex);
    m_ptzTours.erase(key);
}

void CDataManage::SetPtzTourList(std::string key, const PTZ_TOUR_LIST* list)
{
    if (!list)
        return;
    std::lock_guard lock(m_ptzTourMutex);
    // Old tours are erased first, so afterwards the channel holds only what the list gives.
    m_ptzTours.erase(key);
    const int tours = std::clamp<int>(list->count, 0, kPtzMaxTours);
    if (tours == 0) {
        m_ptzTours[key];  // tours known, none defined
        return;
    }
    for (int i = 0; i < tours; ++i) {
        const PTZ_TOUR& t = list->tours[i];
        // Points past kPtzMaxTourPoints are dropped, and a negative count adds none. Points for a
        // repeated tour number go into the same tour, still capped at 64 by AddTourPointLocked.
        const int points = std::min<int>(t.count, kPtzMaxTourPoints);
        for (int j = 0; j < points; ++j)
            AddTourPointLocked(m_ptzTours[key], t.tour, t.points[j]);
    }
}

void CDataManage::GetPtzTourPoints(std::string key, int tour, PTZ_TOUR* out) const
{
    // The range check matches the uint16_t tour keys; any failed lookup leaves out untouched.
    if (!out || tour < 0 || tour > 0xFFFF)
        return;
    std::lock_guard lock(m_ptzTourMutex);
    const auto it = m_ptzTours.find(key);
    if (it == m_ptzTours.end())
        return;
    const auto t = it->second.find(static_cast<uint16_t>(tour));
    if (t == it->second.end())
        return;
    const size_t n = std::min(t->second.size(), std::size(out->points));
    std::copy_n(t->second.begin(), n, out->points);
    // Only the low byte of count grows, modulo 256, and the high byte is kept. Example: count
    // 0x0102 with 5 points copied becomes 0x0107.
    out->count = static_cast<uint16_t>((out->count & 0xFF00u) | ((out->count + n) & 0xFFu));
}

int CDataManage::GetPtzTourPointVector(std::string key, int tour, std::vector<PTZ_POINT>* out) const
{
    if (!out)
        return 0;
    // out is cleared before the other checks, so with a non-null out every 0 result comes with an
    // empty vector.
    out->clear();
    if (tour < 0 || tour > 0xFFFF)
        return 0;
    std::lock_guard lock(m_ptzTourMutex);
    const auto it = m_ptzTours.find(key);
    if (it == m_ptzTours.end())
        return 0;
    const auto t = it->second.find(static_cast<uint16_t>(tour));
    if (t == it->second.end())
        return 0;
    *out = t->second;
    return static_cast<int>(out->size());
}

// ---- LAN search results and plug-in descriptions ---------------------------------

void CDataManage::ClearSearchDevices()
{
    std::lock_guard lock(m_searchMutex);
    // Lists are emptied but their keys remain; GetFirstSearchDevice treats an empty list as no
    // result.
    for (auto& [key, list] : m_searchDevices)
        list.clear();
    m_searchCursor = 0;
}

void CDataManage::AddSearchDevice(DEVICE_INFO info)
{
    std::lock_guard lock(m_searchMutex);
    // Results are grouped by the device's DevFac value, which the First/Next calls take as sdkKey.
    m_searchDevices[info.DevFac].push_back(info);
}

int CDataManage::GetFirstSearchDevice(DEVICE_INFO* out, int32_t sdkKey)
{
    std::lock_guard lock(m_searchMutex);
    const auto it = m_searchDevices.find(sdkKey);
    if (it == m_searchDevices.end() || it->second.empty() || !out)
        return -1;
    *out = it->second.front();
    // One index serves every sdkKey list, so one walk must finish before another list is started.
    m_searchCursor = 0;
    return 0;
}

int CDataManage::GetNextSearchDevice(DEVICE_INFO* out, int32_t sdkKey)
{
    std::lock_guard lock(m_searchMutex);
    const auto it = m_searchDevices.find(sdkKey);
    // Fails when the next index would pass the end. Example: three results; the first call gives
    // index 0, the next two give 1 and 2, and a fourth fails with -1 without moving the index.
    if (it == m_searchDevices.end() || !out || m_searchCursor + 1 >= it->second.size())
        return -1;
    *out = it->second[++m_searchCursor];
    return 0;
}

int CDataManage::GetSearchDeviceByAddress(DEVICE_INFO* inOut) const
{
    if (!inOut)
        return -1;
    // Compares address text across all lists, in key order and then arrival order, and copies the
    // first match over the whole of inOut.
    const std::string address(halvex3::FieldText(inOut->Adress));
    std::lock_guard lock(m_searchMutex);
    for (const auto& [key, list] : m_searchDevices) {
        for (const DEVICE_INFO& d : list) {
            if (halvex3::FieldText(d.Adress) == address) {
                *inOut = d;
                return 0;
            }
        }
    }
    return -1;
}

void CDataManage::SetSdkInfo(int32_t sdkKey, SDK_INFO info)
{
    std::lock_guard lock(m_sdkMutex);
    m_sdkInfo[sdkKey] = info;
}

int CDataManage::GetSdkInfo(int32_t sdkKey, SDK_INFO* out) const
{
    std::lock_guard lock(m_sdkMutex);
    const auto it = m_sdkInfo.find(sdkKey);
    if (it == m_sdkInfo.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

int CDataManage::GetFirstSdkInfo(SDK_INFO* out)
{
    std::lock_guard lock(m_sdkMutex);
    if (m_sdkInfo.empty() || !out) {
        m_sdkCursorValid = false;
        return -1;
    }
    *out = m_sdkInfo.begin()->second;
    m_sdkCursorValid = true;
    m_sdkCursor = m_sdkInfo.begin()->first;
    return 0;
}

int CDataManage::GetNextSdkInfo(SDK_INFO* out)
{
    std::lock_guard lock(m_sdkMutex);
    if (!m_sdkCursorValid || !out)
        return -1;
    // Resumes after the key last returned, the same way GetNextHandleRecord does.
    const auto it = m_sdkInfo.upper_bound(m_sdkCursor);
    if (it == m_sdkInfo.end()) {
        m_sdkCursorValid = false;
        return -1;
    }
    *out = it->second;
    m_sdkCursor = it->first;
    return 0;
}

// ---- user and rights ----------------------------------------------------------------

void CDataManage::SetUserName(const QString& name)
{
    {
        std::lock_guard lock(m_userMutex);
        // Lower-cased both in the store and in the log; the log is told after the user lock is
        // released.
        m_userName = name.toLower();
    }
    m_log.SetUserName(name.toLower());
}

QString CDataManage::GetUserName() const
{
    std::lock_guard lock(m_userMutex);
    return m_userName;
}

void CDataManage::SetUserFolder(const QString& folder)
{
    std::lock_guard lock(m_userMutex);
    m_userFolder = folder;
}

QString CDataManage::GetUserFolder() const
{
    std::lock_guard lock(m_userMutex);
    return m_userFolder;
}

bool CDataManage::IsAdmin() const
{
    // Compares the lower-cased user name with one fixed account name.
    return GetUserName().toLower() == QStringLiteral("velum");
}

bool CDataManage::HasRight(int bit) const
{
    // Bits outside 0..31 are refused, because shifting the 32-bit rights word by them is
    // undefined.
    if (bit < 0 || bit > 31)
        return false;
    // That account gets every right except RightDecoderControl, which it also reads from the
    // rights word.
    if (IsAdmin() && bit != RightDecoderControl)
        return true;
    std::lock_guard lock(m_userInfoMutex);
    // Example: UserPower 0x14 has bits 2 and 4 set, which grants RightPtzControl and
    // RightDeviceManage.
    return (static_cast<uint32_t>(m_userInfo.UserPower) >> bit) & 1u;
}

int CDataManage::DeleteUser(int id)
{
    // The entry is read under the list lock, the log tables are dropped with that lock released,
    // and the lock is taken again to delete. An unknown id returns -1 before the log is touched.
    USER_LIST_INFO entry{};
    {
        std::lock_guard lock(m_userListMutex);
        if (m_userList.GetUserById(id, &entry) != 0)
            return -1;
    }
    m_log.DropUserTables(FieldString(entry.UserName).toLower());
    std::lock_guard lock(m_userListMutex);
    return m_userList.DeleteUser(id);
}

// ---- the user's files --------------------------------------------------------------------

void CDataManage::LoadUserData()
{
    const QString folder = GetUserFolder();
    const QByteArray dataPath = QFile::encodeName(folder + QStringLiteral("/data.xml"));

    // 1. the device list
    if (m_deviceFile->LoadFile(dataPath.constData()) == 0) {
        // A load result other than 0 skips the device list and leaves m_devices as it was.
        int globalId = 0;
        m_deviceFile->ReadGlobalId(&globalId);
        DEVICE_INFO info{};
        for (int r = m_deviceFile->GetFirstDevice(&info); r == 0; r = m_deviceFile->GetNextDevice(&info)) {
            // The lock is taken for each record; the file's GetNextDevice runs with it released.
            std::lock_guard lock(m_deviceMutex);
            m_devices.try_emplace(info.ID, info);  // an identifier already present keeps its entry
        }
    }
    // 2. alarm links
    LoadAlarmLink();
    // 3.-6. the other files the store owns here; a missing or broken plan
    // file leaves no plans, the path kept for the next save
    m_monitorScheme.LoadFile(QFile::encodeName(folder + QStringLiteral("/MonitorScheme.xml")).constData());
    // New managers replace the old ones before loading, so the getters never return null and no
    // earlier plan survives.
    m_backupManager = std::make_unique<CXmlBackUpManager>();
    m_backupManager->LoadFile(QFile::encodeName(folder + QStringLiteral("/backup.xml")).constData());
    m_backupPeriods = std::make_unique<CXmlBackupPeriodTimeManager>();
    m_backupPeriods->LoadFile(QFile::encodeName(folder + QStringLiteral("/backupPeriod.xml")).constData());
    // The save thread starts only after the files are loaded and only if it is not already
    // running; ClearUserData stops it.
    if (!m_deviceFile->isRunning())
        m_deviceFile->start(QThread::InheritPriority);
    LoadUserList();
    LoadUserInfo();
    // 7. settings
    ReadConfig();
    // 8. the log database
    if (!m_log.Open()) {
        halvex3::WarnKeys(nullptr, QStringLiteral("System.Prompt"), QStringLiteral("System.Database Error"));
    }
    // 9. the user's log tables
    m_log.CreateTables();
}

void CDataManage::ClearUserData()
{
    // Stopped first; the next LoadUserData starts it again.
    m_deviceFile->StopSaveThread();
    // Writes what is pending for the previous user under that user's path,
    // then starts from an empty document.
    m_deviceFile->Reset();
    m_log.Close();
    m_monitorScheme.ClearTasks();
    m_monitorScheme.ClearProjects();
    // Fresh managers rather than null, which keeps the backup getters usable between users.
    m_backupManager = std::make_unique<CXmlBackUpManager>();
    m_backupPeriods = std::make_unique<CXmlBackupPeriodTimeManager>();
    {
        // Each map is cleared under its own lock, one at a time, and every cursor is invalidated
        // along with its map.
        std::lock_guard lock(m_deviceMutex);
        m_devices.clear();
        m_deviceCursorValid = false;
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_deviceStates.clear();
    }
    {
        std::lock_guard lock(m_talkMutex);
        m_talkFormats.clear();
    }
    {
        std::lock_guard lock(m_channelNameMutex);
        m_channelNames.clear();
    }
    {
        std::lock_guard lock(m_channelStatusMutex);
        m_channelStatus.clear();
    }
    {
        std::lock_guard lock(m_handleRecordMutex);
        m_handleRecords.clear();
        m_handleCursorValid = false;
    }
    {
        std::lock_guard lock(m_ptzRunMutex);
        m_ptzRunStates.clear();
    }
    {
        std::lock_guard lock(m_svacMutex);
        m_svac.clear();
    }
    {
        std::lock_guard lock(m_ptzPresetMutex);
        m_ptzPresets.clear();
    }
    {
        std::lock_guard lock(m_ptzTourMutex);
        m_ptzTours.clear();
    }
    {
        // A user without alarmlink.xml must not inherit the previous rules.
        std::lock_guard lock(m_alarmLinkMutex);
        m_alarmLink.ClearSources();
    }
    {
        std::lock_guard lock(m_decoderMutex);
        m_screenDivisions.clear();
        m_tvWallDecoders.clear();
    }
    // Takes the search lock itself, so it is called with no other lock held.
    ClearSearchDevices();
    {
        std::lock_guard lock(m_userListMutex);
        m_userList = XMLUserList();
    }
    {
        std::lock_guard lock(m_userInfoMutex);
        m_userInfo = XMLUserInfo();
    }
    // Settings return to SYSTEM_CONFIG defaults, which the log's keep-days callback then reads.
    std::lock_guard lock(m_configMutex);
    m_config = SYSTEM_CONFIG();
}

int CDataManage::LoadUserList()
{
    // The path is built before the list lock is taken, because GetUserFolder takes the user lock.
    const QByteArray path = QFile::encodeName(GetUserFolder() + QStringLiteral("/userlist.xml"));
    std::lock_guard lock(m_userListMutex);
    m_userList.LoadFile(path.constData());
    // Returns 0 whatever LoadFile reports.
    return 0;
}

int CDataManage::SaveUserList()
{
    const QByteArray path = QFile::encodeName(GetUserFolder() + QStringLiteral("/userlist.xml"));
    std::lock_guard lock(m_userListMutex);
    return m_userList.SaveFile(path.constData());
}

XMLUserList CDataManage::GetUserList() const
{
    std::lock_guard lock(m_userListMutex);
    return m_userList;
}

int CDataManage::EditUserList(const std::function<int(XMLUserList&)>& edit)
{
    std::lock_guard lock(m_userListMutex);
    // edit runs under the list lock and must not call the store's user-list methods.
    return edit(m_userList);
}

int CDataManage::LoadUserInfo()
{
    const QByteArray path = QFile::encodeName(GetUserFolder() + QStringLiteral("/userinfo.xml"));
    std::lock_guard lock(m_userInfoMutex);
    // Unlike LoadUserList, this returns the file's result.
    return m_userInfo.LoadFile(path.constData());
}

XMLUserInfo CDataManage::GetUserInfo() const
{
    std::lock_guard lock(m_userInfoMutex);
    return m_userInfo;
}

// ---- alarm links ------------------------------------------------------------------------------

int CDataManage::LoadAlarmLink()
{
    const QByteArray path = QFile::encodeName(GetUserFolder() + QStringLiteral("/alarmlink.xml"));
    std::lock_guard lock(m_alarmLinkMutex);
    // Returns 0 whatever Load reports. Because the mutex is recursive, a thread holding
    // LockAlarmLink may call this.
    m_alarmLink.Load(path.constData());
    return 0;
}

int CDataManage::SaveAlarmLink()
{
    const QByteArray path = QFile::encodeName(GetUserFolder() + QStringLiteral("/alarmlink.xml"));
    std::lock_guard lock(m_alarmLinkMutex);
    return m_alarmLink.Save(path.constData());
}

void CDataManage::LockAlarmLink()
{
    // Holds the recursive alarm-link lock across calls; each LockAlarmLink needs a matching
    // UnlockAlarmLink on the same thread.
    m_alarmLinkMutex.lock();
}

void CDataManage::UnlockAlarmLink()
{
    m_alarmLinkMutex.unlock();
}

bool CDataManage::IsAlarmSourceExist(int devId, int channel, int channelType)
{
    std::lock_guard lock(m_alarmLinkMutex);
    return m_alarmLink.HasSource(devId, channel, channelType);
}

// ---- settings -------------------------------------------------------------------------------

bool CDataManage::ReadConfig()
{
    const QString folder = GetUserFolder();
    // Starts from the current settings, reads the files over them and stores the result; always
    // returns true.
    SYSTEM_CONFIG config = GetConfig();
    halvex3::ReadSystemConfig(config, folder, halvex3::ProgramDir());
    SetConfig(config);
    return true;
}

bool CDataManage::WriteConfig()
{
    // Writes a copy taken under the config lock, with the folder read under its own lock.
    return halvex3::WriteSystemConfig(GetConfig(), GetUserFolder(), halvex3::ProgramDir());
}

int CDataManage::GetStorageConfig(STORAGE_CONFIG* out) const
{
    if (!out)
        return -1;
    std::lock_guard lock(m_configMutex);
    const STORAGE_CONFIG& s = m_config.Storage;
    // Copied field by field while the config lock is held.
    out->PicturePath = s.PicturePath;
    out->HandleRecordPath = s.HandleRecordPath;
    out->RemoteRecordPath = s.RemoteRecordPath;
    out->BackupRecordPath = s.BackupRecordPath;
    out->MiniLimitSpace = s.MiniLimitSpace;
    out->HandlePackInterval = s.HandlePackInterval;
    out->isCover = s.isCover;
    out->TimePackInterval = s.TimePackInterval;
    out->isTimeCover = s.isTimeCover;
    return 0;
}

SYSTEM_CONFIG CDataManage::GetConfig() const
{
    std::lock_guard lock(m_configMutex);
    return m_config;
}

void CDataManage::SetConfig(const SYSTEM_CONFIG& config)
{
    std::lock_guard lock(m_configMutex);
    // Replaces every setting at once; the log's keep-days callback sees the new values at its next
    // call.
    m_config = config;
}
