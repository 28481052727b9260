// data.xml: a user's device list, read and written through TinyXML-2 and, as
// a thread, saved in the background a while after it changed.
//
// One mutex guards the document, the cursor, the path and both flags, so the
// save thread never writes a document another thread is changing. Saves go to
// a temporary file that is renamed over data.xml.
#pragma once

#include "data/deviceinfo.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

class XMLDeviceInfo : public QThread {
    Q_OBJECT
public:
    XMLDeviceInfo();
    ~XMLDeviceInfo() override;

    // 0; -101 for a null path; -102 when the file does not load. The path is
    // kept either way. A file that exists but does not parse is first copied
    // to "<path>.damaged".
    int LoadFile(const char* path);
    // 0; -101 without path or document; -102 when writing fails (the dirty
    // flag then stays set).
    int SaveFile();

    // 0 and the device; -1 without document, root or Device element / at the end.
    int GetFirstDevice(DEVICE_INFO* out);
    int GetNextDevice(DEVICE_INFO* out);
    // 0 and GlobalID's ID (also taken as the next identifier, never below the
    // largest stored identifier + 1); -1 without root or GlobalID; -401
    // without the attribute.
    int ReadGlobalId(int* out);

    // Gives the record the next identifier and appends it; true when done.
    bool AddDevice(DEVICE_INFO* info);
    void ModifyDevice(int id, const DEVICE_INFO* info);
    int DeleteDevice(int id);
    void Clear();
    // Saves a pending change, then forgets path, document and counter: the
    // state of a new object, for the next user.
    void Reset();

    bool IsNameUsed(const char* name);
    bool IsAddressUsed(const char* address);
    bool IsSerialUsed(const char* serial);

    void StopSaveThread();

    // One tick of the background save (run calls it once a second): after 30
    // dirty ticks the file is saved. Returns the save result when it saved,
    // else 1.
    int SaveTick();

    bool IsDirty() const;
    int NextId() const;
    std::string Path() const;
    // Result of the last background save (0 before any).
    int LastBackgroundSaveResult() const;

    // Parses one Device element: 0, or -401 when a required number is missing
    // (the fields read before it stay set).
    static int ParseDevice(const tinyxml2::XMLElement* element, DEVICE_INFO* out);

signals:
    // Emitted from the save thread when a background save failed; the change
    // stays pending and is tried again.
    void saveFailed(int result);

protected:
    void run() override;

private:
    int SaveLocked();
    static void KeepDamagedFile(const char* path);
    tinyxml2::XMLElement* Root() const;
    tinyxml2::XMLElement* FindDeviceElement(int id) const;
    int LargestStoredId() const;
    static void WriteAttributes(tinyxml2::XMLElement* element, const DEVICE_INFO& info);
    bool AnyDeviceMatches(const char* text, int field);

    mutable std::mutex m_mutex;
    std::string m_path;
    int m_nextId = 1;
    std::unique_ptr<tinyxml2::XMLDocument> m_doc;
    const tinyxml2::XMLElement* m_cursor = nullptr;
    bool m_dirty = false;
    int m_dirtyTicks = 0;
    int m_lastBackgroundSave = 0;

    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
};
