/*
 * Maintains the TimeRecord table of a SQLite file. Open creates the file with private permissions,
 * opens it and creates the table when it is missing. Insert, Oldest and Remove each call Open
 * first, so an open that failed is tried again on the next call. Statements are prepared on every
 * call and finalised by Stmt when it leaves scope. Oldest selects rows by a path prefix ending in
 * a slash. PathDriver finds the mount point that holds a path, starting from its nearest existing
 * ancestor.
 */
#include "recordindex.h"

#include <halvex/privatefiles.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <filesystem>

namespace vaultron {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS TimeRecord (id INTEGER PRIMARY KEY AUTOINCREMENT,devID INTEGER NOT NULL, ip "
    "VARCHAR(256) NOT NULL,channelNo INTEGER NOT NULL, startTime INTEGER NOT NULL, endTime INTEGER NOT NULL, "
    "recordType INTEGER NOT NULL, filesize INTEGER NOT NULL, fileDriver VARCHAR(256) NOT NULL,filePath "
    "VARCHAR(256) NOT NULL)";

// Statement holder.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    // sqlite3_finalize accepts null, so a prepare that failed leaves nothing to release.
    ~Stmt() { sqlite3_finalize(s); }
};

std::string Column(sqlite3_stmt* s, int i)
{
    const unsigned char* t = sqlite3_column_text(s, i);
    // A NULL column becomes an empty string instead of a std::string built from a null pointer.
    return t ? reinterpret_cast<const char*>(t) : "";
}

} // namespace

RecordIndex::~RecordIndex()
{
    if (m_db)
        sqlite3_close(m_db);
}

bool RecordIndex::Open(std::string* why)
{
    // Once open, the handle is reused; after a failure m_db stays null and why holds the path and
    // the reason.
    if (m_db)
        return true;
    sqlite3* db = nullptr;
    // SQLite keeps the mode of a database it finds (and gives it to its
    // journals); left to itself it would create the index readable by others.
    if (m_path != ":memory:")
        halvex::CreatePrivateFile(m_path.c_str());
    // NOMUTEX drops SQLite's per-connection locking, which holds only while every call comes from
    // one thread.
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *why = m_path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        // sqlite3_open_v2 may return a handle even when it fails, and closing null is harmless, so
        // the handle is always closed here.
        sqlite3_close(db);
        return false;
    }
    // The client opens the same file; wait for its writes instead of failing.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(db, kCreate, nullptr, nullptr, &error) != SQLITE_OK) {
        *why = m_path + ": " + (error ? error : "cannot create TimeRecord");
        sqlite3_free(error);
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    return true;
}

std::string RecordIndex::Insert(const IndexRow& row)
{
    std::string why;
    if (!Open(&why))
        return why;
    Stmt st;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT INTO TimeRecord (devID,ip,channelNo,startTime,endTime,recordType,fileSize,"
                           "fileDriver,filePath) VALUES (?,?,?,?,?,?,?,?,?)",
                           -1, &st.s, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(m_db);
    // The uint32_t device id is bound as 64-bit, so 3000000000 is stored as 3000000000 and not
    // wrapped negative as a 32-bit int would be.
    sqlite3_bind_int64(st.s, 1, row.devId);
    // SQLITE_TRANSIENT makes SQLite copy each string at bind time.
    sqlite3_bind_text(st.s, 2, row.ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.s, 3, row.channel);
    sqlite3_bind_int64(st.s, 4, row.startTime);
    sqlite3_bind_int64(st.s, 5, row.endTime);
    sqlite3_bind_int(st.s, 6, row.recordType);
    sqlite3_bind_int64(st.s, 7, row.fileSizeKb);
    sqlite3_bind_text(st.s, 8, row.fileDriver.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 9, row.filePath.c_str(), -1, SQLITE_TRANSIENT);
    // One step completes the INSERT; any other result, such as SQLITE_BUSY after the timeout,
    // returns SQLite's message.
    if (sqlite3_step(st.s) != SQLITE_DONE)
        return sqlite3_errmsg(m_db);
    return {};
}

std::vector<IndexRow> RecordIndex::Oldest(const std::string& folder, int limit)
{
    std::vector<IndexRow> out;
    std::string why;
    // An empty folder, or an index that cannot be opened, gives an empty list.
    if (folder.empty() || !Open(&why))
        return out;
    // Trailing slashes are trimmed and exactly one is added: "/data/rec//" becomes "/data/rec/",
    // so files under "/data/rec2" do not match.
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    prefix += '/';
    Stmt st;
    // substr, not LIKE: a folder name may hold % or _.
    if (sqlite3_prepare_v2(m_db,
                           "SELECT id,devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath "
                           "FROM TimeRecord WHERE substr(filePath,1,?)=? ORDER BY startTime,id LIMIT ?",
                           -1, &st.s, nullptr) != SQLITE_OK)
        return out;
    sqlite3_bind_int(st.s, 1, static_cast<int>(prefix.size()));
    // The prefix is bound with its byte length, the same count given to substr as its length.
    sqlite3_bind_text(st.s, 2, prefix.c_str(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.s, 3, limit);
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        IndexRow r;
        r.id = sqlite3_column_int64(st.s, 0);
        r.devId = static_cast<uint32_t>(sqlite3_column_int64(st.s, 1));
        r.ip = Column(st.s, 2);
        r.channel = sqlite3_column_int(st.s, 3);
        r.startTime = sqlite3_column_int64(st.s, 4);
        r.endTime = sqlite3_column_int64(st.s, 5);
        r.recordType = sqlite3_column_int(st.s, 6);
        r.fileSizeKb = sqlite3_column_int64(st.s, 7);
        r.fileDriver = Column(st.s, 8);
        r.filePath = Column(st.s, 9);
        out.push_back(std::move(r));
    }
    return out;
}

bool RecordIndex::Remove(int64_t id)
{
    std::string why;
    if (!Open(&why))
        return false;
    Stmt st;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM TimeRecord WHERE id=?", -1, &st.s, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(st.s, 1, id);
    // True when the delete ran, including when no row had that id.
    return sqlite3_step(st.s) == SQLITE_DONE;
}

std::string PathDriver(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec)
        return {};
    struct stat st {};
    // Climbs to the nearest existing ancestor, at most 4096 steps; reaching the root without
    // finding one returns empty.
    for (int depth = 0; depth < 4096 && ::stat(p.c_str(), &st) != 0; ++depth) {
        if (p.parent_path() == p)
            return {};
        p = p.parent_path();
    }
    // Symbolic links are resolved before device numbers are compared, so a link does not stand in
    // for its target's mount.
    p = fs::canonical(p, ec);
    if (ec || ::stat(p.c_str(), &st) != 0)
        return {};
    // Climbs while the parent is on the same device: for /mnt/disk/rec/new on a disk mounted at
    // /mnt/disk, new is missing, rec exists, and /mnt lies on another device, so /mnt/disk is
    // returned.
    for (int depth = 0; depth < 4096; ++depth) {
        const fs::path parent = p.parent_path();
        struct stat up {};
        if (parent == p || ::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        p = parent;
    }
    return p.string();
}

} // namespace vaultron
