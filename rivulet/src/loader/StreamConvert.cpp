#include "StreamConvert.h"

#include "ConvertLib.h"
#include "LibPaths.h"
#include "lux_init.h"

namespace rivulet {
namespace {

void* Entry(ConvertEntry e) { return GetConvertLib().EntryAddress(static_cast<CConvertLib::Entry>(e)); }

void Log(ConvertLogLevel, const char* line) { LUX_OutputDebugString("%s", line); }

// No loaded check of its own: an unloaded library has no entries, which
// fails each call the same way.
const ConvertPolicy kPolicy{&Entry, nullptr, nullptr, &Log, "MORVEX_", true, true};

}  // namespace

int CStreamConvert::LoadConvertLib() { return GetConvertLib().LoadConvertLib(LibraryPath(OutsideLib::Morphex)); }

int CStreamConvert::UnloadConvertLib() { return GetConvertLib().UnloadConvertLib(); }

CStreamConvert::CStreamConvert() : CConvertCore(kPolicy) {}

}  // namespace rivulet
