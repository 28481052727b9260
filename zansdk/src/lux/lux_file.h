// Files and directories of the portable runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lux_types.h"

using LUX_FILE_T = int32_t;
#define LUX_INVALID_FILE (-1)

// Open flags.
#define LUX_FOPEN_READ 0x1u
#define LUX_FOPEN_WRITE 0x2u
#define LUX_FOPEN_CREATE 0x4u
#define LUX_FOPEN_APPEND 0x8u     // positioned at the end once opened
#define LUX_FOPEN_TRUNCATE 0x10u
#define LUX_FOPEN_EXCL 0x40u      // only together with LUX_FOPEN_CREATE
#define LUX_FOPEN_UNBUFFERED 0x800u

// Attribute flags (read-only, hidden and system apply when the file is made).
#define LUX_FATTR_SYSTEM 0x100u
#define LUX_FATTR_DELETE_ON_CLOSE 0x200u
#define LUX_FATTR_READONLY 0x1000u
#define LUX_FATTR_HIDDEN 0x8000u

// Mode word bits of LUX_FILE_INFO and LUX_DIR_ENTRY.
#define LUX_FMODE_READONLY 0x1000u
#define LUX_FMODE_READWRITE 0x6000u
#define LUX_FMODE_HIDDEN 0x8000u

// File types of LUX_FILE_INFO.
#define LUX_FTYPE_CHAR 1u
#define LUX_FTYPE_DISK 2u
#define LUX_FTYPE_PIPE 4u
#define LUX_FTYPE_OTHER 8u

struct LUX_FILE_INFO {
    uint32_t type;
    uint32_t owner;  // user id of the owner
    uint32_t group;  // group id
    uint32_t mode;
    uint32_t volumeSerial;
    uint32_t links;
    uint64_t index;
    uint64_t size;
    int64_t lastAccess; // LUX time
    int64_t creation;   // LUX time (the change time where the file system keeps no birth time)
    int64_t lastWrite;  // LUX time
};
static_assert(sizeof(LUX_FILE_INFO) == 64, "LUX_FILE_INFO is 64 bytes");

// Entry types of LUX_DIR_ENTRY.
#define LUX_DTYPE_DEVICE 1u
#define LUX_DTYPE_LINK 64u
#define LUX_DTYPE_DIR 256u
#define LUX_DTYPE_OTHER 512u

#define LUX_MAX_PATH 260

struct LUX_DIR_ENTRY {
    char name[LUX_MAX_PATH];
    uint32_t reserved0;
    uint32_t type;
    uint32_t reserved1[2];
    uint32_t mode;
    uint32_t reserved2[4];
    uint64_t size;
    int64_t lastAccess;
    int64_t creation;
    int64_t lastWrite;
};
static_assert(sizeof(LUX_DIR_ENTRY) == 328, "LUX_DIR_ENTRY is 328 bytes");
static_assert(offsetof(LUX_DIR_ENTRY, type) == 264 && offsetof(LUX_DIR_ENTRY, mode) == 276 &&
                  offsetof(LUX_DIR_ENTRY, size) == 296 && offsetof(LUX_DIR_ENTRY, lastWrite) == 320,
              "LUX_DIR_ENTRY layout");

struct LuxDir;
using LUX_DIR_T = LuxDir*;

LUX_FILE_T LUX_OpenFile(const char* name, uint32_t openFlags, uint32_t attributes);
int LUX_CloseFile(LUX_FILE_T file);
// `done` (may be null) gets the bytes transferred, 0 on failure. A read at
// the end of the file succeeds with 0 bytes and marks end-of-file for
// LUX_FileIsEOF on this thread.
int LUX_ReadFile(LUX_FILE_T file, void* buffer, uint32_t count, uint32_t* done);
int LUX_WriteFile(LUX_FILE_T file, const void* data, uint32_t count, uint32_t* done);
// origin: 0 start, 1 current, 2 end.
int LUX_SeekFile(LUX_FILE_T file, int64_t offset, int32_t origin, int64_t* newPosition);
int LUX_FlushFile(LUX_FILE_T file);
// 1 when the last read of this thread hit the end of the file.
int LUX_FileIsEOF(LUX_FILE_T file);
int LUX_GetFileInfo(LUX_FILE_T file, LUX_FILE_INFO* info);
int LUX_DeleteFile(const char* name);
int LUX_CopyFile(const char* source, const char* destination, int32_t failIfExists);
// Fails when the destination exists.
int LUX_MoveFile(const char* source, const char* destination);
// mode 0 exists, 2 writable, 4 readable; the execute bit (1) always fails.
int LUX_AccessFile(const char* name, int32_t mode);
int LUX_MakeDir(const char* path);
int LUX_RemoveDir(const char* path);

// Lists a directory. A last path component with '*' or '?' filters the
// entries of its parent by that pattern. Null when nothing matches.
LUX_DIR_T LUX_OpenDir(const char* path);
int LUX_FindFile(LUX_DIR_T dir, LUX_DIR_ENTRY* entry);
int LUX_CloseDir(LUX_DIR_T dir);
