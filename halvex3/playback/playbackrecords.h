// Named access to the plug-in interface's record-query and record-file
// records as the playback pages write and read them. The interface declares
// the host's parts of the query as plain byte arrays; every field the pages
// use is reached through these functions, with explicit offsets and copies.
#pragma once

#include "Orvo_Plugin.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pbrec {

// ---- RECORD_QUERY_PARAM ------------------------------------------------------
// Byte 0 picture flag, byte 1 login flag, bytes 4-7 search id, then the
// interface's own fields, then (from byte 36) the owner and from byte 40 the
// device address (256 bytes with its terminator).
constexpr int kOwnerDevicePage = 0;
constexpr int kOwnerLocalPage = 1;
constexpr int kMaxItems = 100;
constexpr size_t kAddressBytes = 256;
static_assert(sizeof(RECORD_QUERY_PARAM) == 296);
static_assert(sizeof(RECORD_FILE_INFO) == 552);

inline bool IsPicture(const RECORD_QUERY_PARAM& q) { return q.hostData[0] != 0; }
inline void SetPicture(RECORD_QUERY_PARAM& q, bool on) { q.hostData[0] = on ? 1 : 0; }
inline void SetLoginFlag(RECORD_QUERY_PARAM& q, uint8_t flag) { q.hostData[1] = flag; }
inline uint8_t LoginFlag(const RECORD_QUERY_PARAM& q) { return q.hostData[1]; }

inline int32_t SearchId(const RECORD_QUERY_PARAM& q)
{
    int32_t v;
    std::memcpy(&v, q.hostData + 4, sizeof v);
    return v;
}
inline void SetSearchId(RECORD_QUERY_PARAM& q, int32_t id) { std::memcpy(q.hostData + 4, &id, sizeof id); }

inline int32_t Owner(const RECORD_QUERY_PARAM& q)
{
    int32_t v;
    std::memcpy(&v, q.hostData2, sizeof v);
    return v;
}
inline void SetOwner(RECORD_QUERY_PARAM& q, int32_t owner) { std::memcpy(q.hostData2, &owner, sizeof owner); }

// The device address; a text of 256 bytes or more is not stored (false) —
// cut, it would name another device.
inline bool SetAddress(RECORD_QUERY_PARAM& q, const QByteArray& address)
{
    uint8_t* field = q.hostData2 + 4;
    std::memset(field, 0, kAddressBytes);
    if (address.size() >= static_cast<qsizetype>(kAddressBytes))
        return false;
    std::memcpy(field, address.constData(), static_cast<size_t>(address.size()));
    return true;
}
inline QString Address(const RECORD_QUERY_PARAM& q)
{
    const char* field = reinterpret_cast<const char*>(q.hostData2 + 4);
    const void* end = std::memchr(field, 0, kAddressBytes);
    return QString::fromUtf8(field, end ? static_cast<const char*>(end) - field : qsizetype(kAddressBytes));
}

inline int32_t DevId(const RECORD_QUERY_PARAM& q) { return q.channel; }
inline int32_t Channel(const RECORD_QUERY_PARAM& q) { return q.queryChannel; }

// ---- RECORD_FILE_INFO -----------------------------------------------------------
inline int32_t ItemDevId(const RECORD_FILE_INFO& i) { return i.channel; }
inline bool ItemIsPicture(const RECORD_FILE_INFO& i) { return i.otherKind != 0; }
inline int ItemChannel(const RECORD_FILE_INFO& i) { return i.deviceChannel; }
inline uint32_t ItemStart(const RECORD_FILE_INFO& i) { return static_cast<uint32_t>(i.startTime); }
inline uint32_t ItemEnd(const RECORD_FILE_INFO& i) { return static_cast<uint32_t>(i.endTime); }
// The name field read within its 256 bytes, terminated or not.
inline QString ItemName(const RECORD_FILE_INFO& i)
{
    const void* end = std::memchr(i.fileName, 0, sizeof i.fileName);
    return QString::fromUtf8(i.fileName, end ? static_cast<const char*>(end) - i.fileName
                                             : qsizetype(sizeof i.fileName));
}

} // namespace pbrec

// One queued download, owned by the download list once handed to it.
struct DOWNLOAD_TASK {
    bool bByFile = false;
    int32_t lDevId = 0;
    int32_t nChannel = 0;
    int64_t tStart = 0;  // a task by time
    int64_t tEnd = 0;
    int32_t nType = 0;   // 2 by record file, else by time
    int32_t lHandle = 0; // the running download's play id, 0 before the first start
    std::vector<RECORD_FILE_INFO> vecFiles;
    int32_t nState = 0;  // 0 waiting, 1 loading, 2 stopped, 3 done, 4 failed
};
