/*
 * Builds and starts the device backup requests. BuildBody converts the caller's record for one of
 * five request types into a big-endian body, and Start sends that body on the session's link with
 * the command for its type. OnStatusFrame stores each status the device reports. The engine
 * methods open, close and query sessions by handle through the shared request-engine operations.
 */
#include "backup/BackupEngine.h"

#include <cstring>

#include "ConvertAbilityList.h"
#include "ConvertSharedParam.h"
#include "log/Log.h"
#include "statuslink/RequestEngine.h"
#include "ByteOrder.h"
#include "lux_text.h"

// Sessions are pooled, bounded by kRequestSessionMax, the same bound the engine's module is
// declared with.
ZAN_IMPLEMENT_POOL_ALLOC(CBackupSession, 8, kRequestSessionMax);

namespace {

// A caller time (six u32) as u32 seconds since 1970 in network order.
bool PutTime(uint8_t* wire, const uint8_t* callerTime)
{
    // Copied out with memcpy because the caller's time sits at an arbitrary offset inside the
    // record and need not be aligned for ZXR_TIME.
    ZXR_TIME t;
    std::memcpy(&t, callerTime, sizeof t);
    // A result of 0 from ConvertDateTime counts as converted; any other result makes PutTime
    // return false.
    return zcfg::ConvertDateTime(wire, &t, 0, 0) == 0;
}

using Ops = RequestEngineOps<CBackupEngine>;

} // namespace

int CBackupSession::BuildBody(int type, const uint8_t* r, uint8_t* b)
{
    if (type < 1 || type > 5)
        return -1;
    // Zeroing the whole body first means every byte no case writes goes out as zero, such as byte
    // 85 of a type-2 body and each type-4 item's tail after offset 56.
    std::memset(b, 0, kBackupBodySize[type]);
    switch (type) {
    case 1:
        WriteBe32(b, byteorder::GetHost32(r));
        for (int i = 0; i < 20; ++i) {
            // Caller entries are 188 bytes and body entries 80, so entry 1 reads from r+192 and
            // writes to b+84; the 20 entries end at r+3764 and b+1604.
            const uint8_t* e = r + 4 + i * 188;
            uint8_t* w = b + 4 + i * 80;
            LUX_CopyTextField(w, 32, e, 32);
            // If either time fails to convert, the entry is accepted only when both caller times
            // are all zero bytes; otherwise the whole body is refused with -1.
            if (!PutTime(w + 32, e + 100) || !PutTime(w + 36, e + 124)) {
                // An empty entry carries no time.
                ZXR_TIME zero{};
                if (std::memcmp(e + 100, &zero, sizeof zero) != 0 || std::memcmp(e + 124, &zero, sizeof zero) != 0)
                    return -1;
            }
            WriteBe32(w + 40, byteorder::GetHost32(e + 148));
            LUX_CopyTextField(w + 44, 32, e + 152, 32);
            w[76] = e[184];
        }
        // The 34 caller bytes after the entries (3764 to 3797, the end of the 3798-byte record) go
        // to body offsets 1604 to 1637.
        std::memcpy(b + 1604, r + 4 + 20 * 188, 32);
        b[1636] = r[4 + 20 * 188 + 32];
        b[1637] = r[4 + 20 * 188 + 33];
        break;
    case 2:
        for (int i = 0; i < 13; ++i)
            WriteBe32(b + 4 * i, byteorder::GetHost32(r + 4 * i));
        std::memcpy(b + 52, r + 52, 32);
        b[84] = r[84];
        // Caller bytes 85 and 86 land one place later in the body, at 86 and 87.
        b[86] = r[85];
        b[87] = r[86];
        break;
    case 3:
        // The first word is the fixed body length, the same 7276 as kBackupBodySize[3].
        WriteBe32(b, 7276);
        WriteBe32(b + 4, byteorder::GetHost32(r + 4));
        for (int i = 0; i < 50; ++i) {
            // The first 132 bytes of an entry are the record-file entry of
            // the search lists; the 32 bytes behind it go as they are.
            uint8_t entry[164];
            std::memcpy(entry, r + 8 + i * 164, sizeof entry);
            // Entries shrink from 164 caller bytes to 144 body bytes: entry i reads r+8+164i and
            // writes b+8+144i, so the 50 entries end at r+8208 and b+7208, where the trailer copy
            // below begins.
            uint8_t* w = b + 8 + i * 144;
            static const uint8_t kEmpty[164] = {};
            // An all-zero entry skips ConvertRecordFile and keeps its converted part zero; its 32
            // trailing bytes are still copied.
            const bool empty = std::memcmp(entry, kEmpty, sizeof kEmpty) == 0;
            if (!empty && zcfg::ConvertRecordFile(w, entry, 0) != 0)
                return -1;
            std::memcpy(w + zcfg::kRecordFileWireSize, entry + zcfg::kRecordFileZxrSize, 32);
        }
        std::memcpy(b + 7208, r + 8208, 32);
        b[7241] = r[8241];
        break;
    case 4:
        WriteBe32(b, byteorder::GetHost32(r));
        for (int item = 0; item < 2; ++item) {
            // Two 80-byte items at offsets 4 and 84, laid out the same in record and body: twelve
            // words, two bytes, a 16-bit value at 50 and a word at 52.
            const int at = 4 + item * 80;
            for (int i = 0; i < 12; ++i)
                WriteBe32(b + at + 4 * i, byteorder::GetHost32(r + at + 4 * i));
            b[at + 48] = r[at + 48];
            b[at + 49] = r[at + 49];
            byteorder::PutBe16(b + at + 50, byteorder::GetHost16(r + at + 50));
            WriteBe32(b + at + 52, byteorder::GetHost32(r + at + 52));
        }
        break;
    case 5:
        // As in type 3, the first word is the body length, here 196.
        WriteBe32(b, 196);
        std::memcpy(b + 4, r + 4, 32);
        std::memcpy(b + 36, r + 36, 128);
        b[164] = r[164];
        b[165] = r[165];
        break;
    }
    // The returned length is the table value for the type, not a count of the bytes written.
    return int(kBackupBodySize[type]);
}

int CBackupSession::Start(const uint8_t* request, int type)
{
    int32_t userId;
    // A request opens with the user id as four host-order bytes; the record BuildBody reads starts
    // right after them.
    std::memcpy(&userId, request, 4);
    m_userId = userId;
    // Checked before BuildBody so an unknown type is logged as well as reported as a parameter
    // error.
    if (type < 1 || type > 5) {
        SDK_LOG(LOG_LEVEL_ERR, "UnKnown type");
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int length = BuildBody(type, request + 4, Body());
    if (length < 0) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return StartLink(userId, kBackupCommand[type], uint32_t(length));
}

bool CBackupSession::OnStatusFrame(const uint8_t* frame, uint32_t)
{
    // The status is the big-endian word at offset 4 of the frame, kept in m_status.
    const int status = int(ReadBe32(frame + 4));
    m_status = status;
    SDK_LOG(LOG_LEVEL_DBG, "nStatus  = %d", status);
    // True only for 100, 101 and 400 through 600 inclusive, the statuses that end a backup.
    return status == 100 || status == 101 || (status >= 400 && status <= 600);
}

int CBackupEngine::StartBackup(const void* request, int, int type, int* handle)
{
    // The reserved argument is not used, and the record's length is not checked against
    // kBackupRecordSize.
    if (handle == nullptr || request == nullptr) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(request);
    int32_t userId;
    std::memcpy(&userId, bytes, 4);
    // Ops::Open receives the init and start steps as lambdas; the start lambda captures the
    // request pointer and type by reference.
    return Ops::Open(
        userId, handle, [](CBackupSession* s, int index) { return s->Init(index); },
        [&](CBackupSession* s) { return s->Start(bytes, type); });
}

int CBackupEngine::StopBackup(int handle)
{
    return Ops::Close(handle);
}

int CBackupEngine::GetBackupState(int handle, int* status)
{
    // The lambda copies the session's StatusValue into *status.
    return Ops::Read(handle, status, [&](CBackupSession* s) { *status = s->StatusValue(); });
}

CBackupEngine* GetBackupEngine()
{
    // Created once on the first call (static initialisation is thread-safe since C++11) and never
    // deleted.
    static CBackupEngine* engine = new CBackupEngine();
    return engine;
}
