/*
 * Holds per-id records of record searches and remote playbacks in five maps behind one
 * process-wide instance. Conditions and results share m_queryMutex, while the file, time and SVAC
 * maps each have their own lock, so work on one kind never waits on another. Records enter and
 * leave as copies. Apart from whole replacement by a Set method, only the Update methods change a
 * stored record, and they run the caller's edit while that map's lock is held.
 */
#include "data/playbackdatamanage.h"

CPlayBackDataManage* CPlayBackDataManage::GetInstance()
{
    // A function-local static is built on the first call, and C++ makes that initialization
    // thread-safe, so concurrent first callers get the same object.
    static CPlayBackDataManage instance;
    return &instance;
}

int CPlayBackDataManage::SetRecordQuery(int32_t searchId, const RECORD_QUERY_PARAM* query)
{
    if (!query)
        return -1;
    std::lock_guard lock(m_queryMutex);
    m_queries[searchId] = *query;
    return 0;
}

int CPlayBackDataManage::GetRecordQuery(int32_t searchId, RECORD_QUERY_PARAM* out) const
{
    std::lock_guard lock(m_queryMutex);
    const auto it = m_queries.find(searchId);
    // An absent id or a null out both give -1 and leave *out untouched.
    if (it == m_queries.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

int CPlayBackDataManage::DelRecordQuery(int32_t searchId)
{
    std::lock_guard lock(m_queryMutex);
    m_queries.erase(searchId);
    // Erasing an absent id is not an error here, unlike the result, file and time deletions, which
    // return -1 for it.
    return 0;
}

int CPlayBackDataManage::SetRecordResult(int32_t searchId, const QH_Record_Result_Info* result)
{
    if (!result)
        return -1;
    // The copy, item vector included, is made before locking, so the lock covers only the move
    // into the map. nCount is then forced to the item count: a result passed with nCount 0 and 5
    // items is stored with nCount 5.
    QH_Record_Result_Info copy = *result;
    copy.nCount = static_cast<int32_t>(copy.items.size());
    std::lock_guard lock(m_queryMutex);
    m_results[searchId] = std::move(copy);
    return 0;
}

int CPlayBackDataManage::GetRecordResult(int32_t searchId, QH_Record_Result_Info* out) const
{
    std::lock_guard lock(m_queryMutex);
    const auto it = m_results.find(searchId);
    if (it == m_results.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}

int CPlayBackDataManage::DelRecordResult(int32_t searchId)
{
    std::lock_guard lock(m_queryMutex);
    return m_results.erase(searchId) ? 0 : -1;
}

int CPlayBackDataManage::SetPlaybackFileInfo(int32_t playId, const PLAYBACK_FILE_INFO& info)
{
    std::lock_guard lock(m_fileMutex);
    m_files[playId] = info;
    return 0;
}

std::optional<PLAYBACK_FILE_INFO> CPlayBackDataManage::GetPlaybackFileInfo(int32_t playId) const
{
    std::lock_guard lock(m_fileMutex);
    const auto it = m_files.find(playId);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

bool CPlayBackDataManage::UpdatePlaybackFileInfo(int32_t playId, const std::function<void(PLAYBACK_FILE_INFO&)>& edit)
{
    std::lock_guard lock(m_fileMutex);
    const auto it = m_files.find(playId);
    if (it == m_files.end())
        return false;
    // The edit runs with m_fileMutex held, and std::mutex is not recursive, so an edit that calls
    // any file method of the store blocks its own thread forever.
    edit(it->second);
    return true;
}

int CPlayBackDataManage::DelPlaybackFileInfo(int32_t playId)
{
    std::lock_guard lock(m_fileMutex);
    return m_files.erase(playId) ? 0 : -1;
}

int CPlayBackDataManage::SetPlaybackTimeInfo(int32_t playId, const PLAYBACK_TIME_INFO* info)
{
    if (!info)
        return -1;
    std::lock_guard lock(m_timeMutex);
    m_times[playId] = *info;
    return 0;
}

std::optional<PLAYBACK_TIME_INFO> CPlayBackDataManage::GetPlaybackTimeInfo(int32_t playId) const
{
    std::lock_guard lock(m_timeMutex);
    const auto it = m_times.find(playId);
    if (it == m_times.end())
        return std::nullopt;
    return it->second;
}

bool CPlayBackDataManage::UpdatePlaybackTimeInfo(int32_t playId, const std::function<void(PLAYBACK_TIME_INFO&)>& edit)
{
    std::lock_guard lock(m_timeMutex);
    const auto it = m_times.find(playId);
    if (it == m_times.end())
        return false;
    edit(it->second);
    return true;
}

int CPlayBackDataManage::DelPlaybackTimeInfo(int32_t playId)
{
    std::lock_guard lock(m_timeMutex);
    return m_times.erase(playId) ? 0 : -1;
}

void CPlayBackDataManage::SetPlaybackSvacInfo(int32_t window, PLAYBACK_SVAC_INFO info)
{
    std::lock_guard lock(m_svacMutex);
    // Inserts or overwrites; there is no SVAC delete, so a window's setting stays until it is
    // replaced.
    m_svac[window] = info;
}

int CPlayBackDataManage::GetPlaybackSvacInfo(int32_t window, PLAYBACK_SVAC_INFO* out) const
{
    std::lock_guard lock(m_svacMutex);
    const auto it = m_svac.find(window);
    if (it == m_svac.end() || !out)
        return -1;
    *out = it->second;
    return 0;
}
