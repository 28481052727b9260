/*
 * Implements the helpers declared in globalfunc.h on POSIX calls and iconv. The disk helpers climb
 * from a path to its nearest existing folder before calling statvfs or stat, so a folder not yet
 * created is measured on what already exists. The code-page bridge goes through UTF-16LE.
 * Converter wraps one iconv descriptor, and the file-local overloads convert one character with a
 * Converter the caller supplies. AnsiToQString and Utf8ToAnsi open one Converter per string and
 * loop over its characters. The backup commands and record codes are fixed table and arithmetic
 * mappings.
 */
#include "base/globalfunc.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iconv.h>
#include <string>
#include <system_error>

// The iconv name of the code page; both conversion directions pair it with UTF-16LE.
const char* const kAnsiCodePage = "GBK";

namespace {

// Indexed by the BACKUP_COMMAND value and compared byte for byte, line feed included, so the order
// must follow the enum.
const char* const kBackupWords[] = {
    "qprocess::start\n", "qprocess::pause\n", "qprocess::resum\n",
    "qprocess::quite\n", "qprocess::restart\n",
};

// One iconv converter for a whole string: opening one costs far more than
// converting a character with it.
class Converter {
public:
    // iconv_open yields (iconv_t)-1 on failure; that value is stored as is and checked by Convert
    // and the destructor.
    Converter(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (m_cd != kNone)
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one short buffer on its own; the bytes produced, or -1.
    int Convert(const char* in, size_t inLen, char* out, size_t outLen)
    {
        if (m_cd == kNone)
            return -1;
        // Resets the descriptor's shift state so each call starts fresh.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // nothing carried over from a failed conversion
        char* src = const_cast<char*>(in);
        char* dst = out;
        size_t srcLeft = inLen;
        size_t dstLeft = outLen;
        const size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
        // Input left over counts as failure, so a caller never receives half a character.
        if (rc == static_cast<size_t>(-1) || srcLeft != 0)
            return -1;
        return static_cast<int>(outLen - dstLeft);
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t m_cd;
};

uint16_t AnsiCharToWide(Converter& cv, unsigned char lead, unsigned char trail)
{
    const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    unsigned char out[4] = {};
    if (cv.Convert(in, 2, reinterpret_cast<char*>(out), sizeof out) != 2)
        return '?';
    // UTF-16LE puts the low byte first. Only exactly two output bytes are accepted, so a character
    // needing a surrogate pair, like any failure, gives '?'.
    return static_cast<uint16_t>(out[0] | (out[1] << 8));
}

int WideCharToAnsi(Converter& cv, uint16_t wc, char out[2])
{
    // The unit is split low byte first to match the UTF-16LE source encoding.
    const char in[2] = {static_cast<char>(wc & 0xFF), static_cast<char>(wc >> 8)};
    char buf[8] = {};
    const int n = cv.Convert(in, 2, buf, sizeof buf);
    // Failure (-1) or any count outside 1 to 2 becomes a single '?'.
    if (n < 1 || n > 2) {
        out[0] = '?';
        return 1;
    }
    std::memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

// The nearest existing folder of a path, as a Windows drive exists before
// the folders on it do.
bool StatNearest(const char* path, struct statvfs* st)
{
    if (!path || !*path)
        return false;
    std::error_code ec;
    // Made absolute so that climbing with parent_path ends at the root, not at a relative path's
    // first component.
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return false;
    for (int depth = 0; depth < 4096; ++depth) {
        if (::statvfs(p.c_str(), st) == 0)
            return true;
        // Only "does not exist" errors climb further; any other error, such as a denied
        // permission, gives false.
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const std::filesystem::path parent = p.parent_path();
        // The root's parent is the root itself, which ends the climb; the 4096 cap also bounds it.
        if (parent == p)
            return false;
        p = parent;
    }
    return false;
}

} // namespace

void TimeToDateTime(DATE_TIME* out, int64_t time)
{
    if (!out)
        return;
    // Zeroed first, so a time localtime_r rejects leaves all zeros.
    std::memset(out, 0, sizeof *out);
    const time_t t = static_cast<time_t>(time);
    struct tm tmv;
    if (!localtime_r(&t, &tmv))
        return;
    out->nYear = tmv.tm_year + 1900;
    out->nMonth = tmv.tm_mon + 1;
    out->nDay = tmv.tm_mday;
    out->nHour = tmv.tm_hour;
    out->nMinute = tmv.tm_min;
    out->nSecond = tmv.tm_sec;
}

bool GetDiskFreeSpace(uint32_t* out, const char* path, int unit)
{
    if (out)
        *out = 0;
    struct statvfs st;
    if (!out || !StatNearest(path, &st))
        return false;
    uint64_t value = 0;
    // statvfs counts blocks of f_frsize bytes; >>30 gives GiB and >>20 MiB. Example: 1,000,000
    // free blocks of 4096 bytes is 4,096,000,000 bytes, which >>20 gives 3906 MiB.
    if (unit == 0)
        value = (static_cast<uint64_t>(st.f_blocks) * st.f_frsize) >> 30;
    else if (unit == 1)
        value = (static_cast<uint64_t>(st.f_bavail) * st.f_frsize) >> 20;
    *out = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
    return true;
}

int CheckDiskSpace(const QString& path, uint32_t limitMiB)
{
    const QByteArray bytes = path.toUtf8();
    uint32_t freeMiB = 0;
    if (!GetDiskFreeSpace(&freeMiB, bytes.constData(), 1))
        return -1;
    // Free space equal to the limit counts as too little: 500 MiB free with a limit of 500 gives
    // -2.
    return freeMiB > limitMiB ? 0 : -2;
}

QString GetPathDriver(const QString& path)
{
    if (path.isEmpty())
        return QString();
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path.toStdString()), ec);
    if (ec)
        return QString();
    // Removes "." and ".." so the climb below passes through real folders.
    p = p.lexically_normal();
    // The nearest folder of the path that exists, with links resolved.
    struct stat st;
    for (int depth = 0; depth < 4096 && ::stat(p.c_str(), &st) != 0; ++depth) {
        const std::filesystem::path parent = p.parent_path();
        if (parent == p)
            return QString();
        p = parent;
    }
    // Links are resolved so the device compared is that of the real folder.
    p = std::filesystem::canonical(p, ec);
    if (ec || ::stat(p.c_str(), &st) != 0)
        return QString();
    // Climb while the parent lies on the same file system: the last folder
    // reached is the mount point.
    for (int depth = 0; depth < 4096; ++depth) {
        const std::filesystem::path parent = p.parent_path();
        struct stat up;
        // A different st_dev means the parent lies on another file system, so p is the mount
        // point. Example: for /mnt/disk/rec on a disk mounted at /mnt/disk, /mnt carries the
        // root's device and the climb stops at /mnt/disk.
        if (parent == p || ::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        p = parent;
    }
    return QString::fromStdString(p.string());
}

void GetBackupCommand(int code, QString* out)
{
    if (!out || code < 0 || code >= static_cast<int>(std::size(kBackupWords)))
        return;
    *out = QString::fromLatin1(kBackupWords[code]);
}

void ParseBackupCommand(const QString& line, int* out)
{
    if (!out)
        return;
    for (int code = 0; code < static_cast<int>(std::size(kBackupWords)); ++code) {
        if (line == QLatin1String(kBackupWords[code])) {
            *out = code;
            return;
        }
    }
}

void GetRecordFileType(int kind, int* out, bool alarm)
{
    if (!out || (kind != 0 && kind != 1))
        return;
    *out = (kind == 0 ? 1 : 2) + (alarm ? 10 : 0);
}

// The inverse of GetRecordFileType; the alarm offset of 10 is dropped.
void GetRecordKind(int code, int* out)
{
    if (!out)
        return;
    if (code == 1 || code == 11)
        *out = 0;
    else if (code == 2 || code == 12)
        *out = 1;
}

uint16_t AnsiCharToWide(unsigned char lead, unsigned char trail)
{
    // Each call opens and closes its own descriptor; per-character loops use the Converter
    // overloads instead.
    Converter cv("UTF-16LE", kAnsiCodePage);
    return AnsiCharToWide(cv, lead, trail);
}

int WideCharToAnsi(uint16_t wc, char out[2])
{
    Converter cv(kAnsiCodePage, "UTF-16LE");
    return WideCharToAnsi(cv, wc, out);
}

int Utf8DecodeOne(const unsigned char* s, uint16_t* out, bool* valid)
{
    *valid = false;
    *out = 0;
    const unsigned char lead = s[0];
    if (lead == 0)
        return 0;
    int len = 0;
    uint32_t value = 0;
    // Each continuation byte adds six bits. Example: E4 B8 AD starts with value 0x4, then becomes
    // 0x138 and then 0x4E2D.
    if (lead < 0x80) {
        *out = lead;
        *valid = true;
        return 1;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        len = 4;
        value = lead & 0x07;
    } else if (lead >= 0xF8 && lead <= 0xFB) {
        len = 5;
        value = lead & 0x03;
    } else if (lead == 0xFC || lead == 0xFD) {
        len = 6;
        value = lead & 0x01;
    } else {
        // Bytes 0x80 to 0xBF, 0xFE and 0xFF are consumed alone with valid left false.
        return 1;  // cannot start a sequence
    }
    for (int i = 1; i < len; ++i) {
        // A zero (the end) or a non-continuation byte cuts the sequence
        // short; only the lead byte is consumed, so nothing past the end
        // is ever read.
        if ((s[i] & 0xC0) != 0x80)
            return 1;
        value = (value << 6) | (s[i] & 0x3F);
    }
    *valid = true;
    *out = value > 0xFFFF ? uint16_t('?') : static_cast<uint16_t>(value);
    return len;
}

int Utf8EncodeOne(uint16_t wc, char out[3])
{
    if (wc < 0x80) {
        out[0] = static_cast<char>(wc);
        return 1;
    }
    if (wc < 0x800) {
        // Example: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
        out[0] = static_cast<char>(0xC0 | (wc >> 6));
        out[1] = static_cast<char>(0x80 | (wc & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (wc >> 12));
    out[1] = static_cast<char>(0x80 | ((wc >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (wc & 0x3F));
    return 3;
}

QString AnsiToQString(QString& out, const char* ansi)
{
    std::string utf8;
    if (ansi) {
        Converter cv("UTF-16LE", kAnsiCodePage);
        const auto* p = reinterpret_cast<const unsigned char*>(ansi);
        while (*p) {
            // ASCII is copied as is; any byte from 0x80 up is taken as the lead of a two-byte
            // pair.
            if (*p < 0x80) {
                utf8.push_back(static_cast<char>(*p));
                ++p;
                continue;
            }
            if (p[1] == 0)
                break;  // a lead byte cut off by the end: nothing to pair it with
            char enc[3];
            const int n = Utf8EncodeOne(AnsiCharToWide(cv, p[0], p[1]), enc);
            utf8.append(enc, static_cast<size_t>(n));
            p += 2;
        }
    }
    // fromStdString reads the bytes as UTF-8.
    out = QString::fromStdString(utf8);
    return out;
}

size_t Utf8ToAnsi(const char* utf8, char* out, size_t outSize)
{
    // With no room even for the terminator, nothing is written.
    if (!out || outSize == 0)
        return 0;
    size_t written = 0;
    if (utf8) {
        Converter cv(kAnsiCodePage, "UTF-16LE");
        const auto* p = reinterpret_cast<const unsigned char*>(utf8);
        while (*p) {
            uint16_t wc = 0;
            bool valid = false;
            const int used = Utf8DecodeOne(p, &wc, &valid);
            // Advancing by the consumed count even for invalid input skips bad bytes one at a
            // time; used is at least 1 while *p is nonzero, so the loop always progresses.
            p += used;
            if (!valid)
                continue;
            char bytes[2];
            const int n = WideCharToAnsi(cv, wc, bytes);
            // One byte is kept for the terminator. Example: outSize 4 with 2 bytes written stops
            // before a two-byte character, since 4 > 3.
            if (written + static_cast<size_t>(n) > outSize - 1)
                break;
            std::memcpy(out + written, bytes, static_cast<size_t>(n));
            written += static_cast<size_t>(n);
        }
    }
    out[written] = '\0';
    return written;
}
