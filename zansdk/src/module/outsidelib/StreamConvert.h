// Conversion of a device stream into a standard container through the
// stream-format conversion library, which is loaded at run time and bound by
// name. The output goes to the session's callback or into a file. A call
// while the library is not loaded fails with error 12 (start, stop); a
// converter writing a file gets no output callback.
#pragma once

#include <cstdint>

#include "ConvertCore.h"

class CStreamConvert : private CConvertCore {
public:
    // 1 when the library is available afterwards; 0 (error 85) when it
    // cannot be loaded. Counted.
    static int LoadConvertLib();
    // Counted release; the last one frees the library. Always 1.
    static int UnloadConvertLib();
    // Loads held now (for diagnostics and tests).
    static int LoadCount();

    CStreamConvert();

    // Starts a converter for the 40-byte source header into `targetFormat`;
    // with `toFile` set the library writes `fileName` and no callback is
    // registered. 0 when a converter runs, else -1.
    using CConvertCore::GreateHead;
    // 0 when the library took the data, else -1.
    using CConvertCore::Convert;
    // Stops and releases the converter; 0, or -1.
    using CConvertCore::Stop;
    using CConvertCore::SetDataCallBack;
    using CConvertCore::Running;
    using CConvertCore::TableIndex;
    // The function handed to the library as output callback.
    using CConvertCore::OutputTrampoline;
};
