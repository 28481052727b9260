/*
 * Counted loading of the stream conversion library through one process-wide CConvertLib. Each load
 * and unload goes to its CUnitLoader, which opens the library on the first load only; the
 * functions here just log the outcome and turn it into 0 or -1.
 */
#include "ConvertLib.h"

#include "lux_init.h"

namespace rivulet {

CConvertLib::CConvertLib() : m_loader(kNames, kEntryCount) {}

CConvertLib& GetConvertLib()
{
    static CConvertLib lib;
    return lib;
}

int CConvertLib::LoadConvertLib(const std::string& path)
{
    if (!m_loader.IsLoaded())
        LUX_OutputDebugString("Shiftwell path:%s\n", path.c_str());
    // The path matters only for the first load; a later load while loaded only raises the count.
    switch (m_loader.Load(path)) {
    case CUnitLoader::kAlreadyLoaded:
        LUX_OutputDebugString("CStreamConvert::LoadConvertLib Lib Already Load, m_iInitCount = %d", m_loader.Count());
        return 0;
    case CUnitLoader::kLoaded:
        LUX_OutputDebugString("CStreamConvert::LoadConvertLib Load Succ, m_iInitCount = %d", m_loader.Count());
        return 0;
    default:
        LUX_OutputDebugString("Load Shiftwell failed[syserr: %s]", m_loader.LastLoadError().c_str());
        return -1;
    }
}

int CConvertLib::UnloadConvertLib()
{
    // Unload returns the count before the call, so before - 1 is the count left, and 0 means the
    // library was not loaded.
    const int before = m_loader.Unload();
    if (before == 0)
        LUX_OutputDebugString("CStreamConvert::UnloadConvertLib, Lib Not Load");
    else
        LUX_OutputDebugString("CStreamConvert::UnloadConvertLib, m_iInitCount = %d", before - 1);
    return 0;
}

}  // namespace rivulet
