// The stream-format conversion library, loaded for every recording that
// starts and unloaded when it stops, so it stays loaded while one runs.
// Its loads set no last-error code; the recording sets its own.
#pragma once

#include <string>

#include "ConvertCore.h"
#include "UnitLoader.h"

namespace rivulet {

class CConvertLib {
public:
    enum Entry {
        kCreate = kConvertCreate, kStart = kConvertStart, kRegisterOutputDataCallBack = kConvertRegisterOutput,
        kInputData = kConvertInputData, kStop = kConvertStop, kRelease = kConvertRelease,
        kAutoSwitch = kConvertAutoSwitch, kManualSwitch = kConvertManualSwitch, kEntryCount = kConvertEntryCount
    };
    static constexpr const char* const* kNames = kConvertEntryNames;

    CConvertLib();
    int LoadConvertLib(const std::string& path);  // 0 / -1
    int UnloadConvertLib();                       // always 0
    int LoadCount() { return m_loader.Count(); }
    // Null when the library is not loaded or lacks the entry.
    void* EntryAddress(Entry e) const { return m_loader.Entry(e); }

private:
    CUnitLoader m_loader;
};

CConvertLib& GetConvertLib();

}  // namespace rivulet
