// Small stateless helpers shared by pages and modules: calendar fields of a
// time, free-space checks of recording folders, the command words of the backup program's line protocol, two
// request-code mappings, the channel key split and the bridge between the
// device libraries' double-byte code page and UTF-8.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

struct DATE_TIME {
    int32_t nYear;    // four digits
    int32_t nMonth;   // 1 to 12
    int32_t nDay;     // 1 to 31
    int32_t nHour;    // 0 to 23
    int32_t nMinute;  // 0 to 59
    int32_t nSecond;  // 0 to 59
};
static_assert(sizeof(DATE_TIME) == 24);

// Local calendar fields of a time (seconds since 1970). A time the C library
// cannot convert gives all zeros.
void TimeToDateTime(DATE_TIME* out, int64_t time);

// Unit 0: total size of the file system holding `path`, in whole GiB; unit 1:
// the space free to this user there, in whole MiB; other units give 0. A path
// that does not exist yet is measured on its nearest existing folder, like a
// drive that exists. False, with 0, when nothing of the path can be read.
bool GetDiskFreeSpace(uint32_t* out, const char* path, int unit);
// 0 when more than `limitMiB` is free at `path`; -1 when it cannot be read;
// -2 when the free space is not above the limit.
int CheckDiskSpace(const QString& path, uint32_t limitMiB);
// The "drive" of a path: the mount point of the file system that holds it (a
// path that does not exist yet is measured on its nearest existing folder);
// empty for an empty path or one of which nothing can be read.
QString GetPathDriver(const QString& path);

// Command words of the backup program, each ending with a line feed.
enum BACKUP_COMMAND : int {
    BACKUP_START = 0,
    BACKUP_PAUSE = 1,
    BACKUP_RESUME = 2,
    BACKUP_QUIT = 3,
    BACKUP_RESTART = 4,
};
// Writes the word of code 0 to 4; other codes leave `out` unchanged.
void GetBackupCommand(int code, QString* out);
// The code of a whole line (line feed included, case-sensitive); a line that
// is not a command word leaves `out` unchanged.
void ParseBackupCommand(const QString& line, int* out);

// Kind 0 gives 1, kind 1 gives 2 (11 and 12 with the alarm flag); other kinds
// leave `out` unchanged.
void GetRecordFileType(int kind, int* out, bool alarm);
// 1 or 11 gives kind 0, 2 or 12 gives kind 1; other codes leave `out` unchanged.
void GetRecordKind(int code, int* out);

// ---- the device libraries' code page ----------------------------------
// Names and paths exchanged with the device and player libraries are in a
// double-byte code page (GBK); everything else in the program is UTF-8.
extern const char* const kAnsiCodePage;

// One double-byte character into one UTF-16 unit; '?' when the pair is not a
// character of the code page.
uint16_t AnsiCharToWide(unsigned char lead, unsigned char trail);
// One UTF-16 unit into the code page: the byte count written to `out` (1 or
// 2); a unit the code page lacks becomes '?'.
int WideCharToAnsi(uint16_t wc, char out[2]);
// Reads one UTF-8 sequence at `s` (which ends at a zero byte). Returns the
// bytes consumed (0 at the end); `*valid` is false for a byte that cannot
// start a sequence or a sequence cut short, which the caller skips. Values
// above U+FFFF come back as '?': the code page has no such characters.
int Utf8DecodeOne(const unsigned char* s, uint16_t* out, bool* valid);
// One UTF-16 unit as UTF-8: the byte count written to `out` (1 to 3).
int Utf8EncodeOne(uint16_t wc, char out[3]);

// Text in the code page (zero-terminated) as a QString, also stored in `out`.
QString AnsiToQString(QString& out, const char* ansi);
// UTF-8 (zero-terminated) into the code page. Writes at most outSize - 1
// bytes and always leaves a terminating zero; a character that does not fit
// whole is left out. Returns the bytes written.
size_t Utf8ToAnsi(const char* utf8, char* out, size_t outSize = 256);
