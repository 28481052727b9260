// One running recording's converter in the conversion library, on the shared
// converter core. None of these operations sets a last error; the recording
// sets its own. The output callback is registered also for a converter that
// writes a file, and a converter that finds no slot in the table fails.
#pragma once

#include <cstdint>

#include "ConvertCore.h"

namespace rivulet {

// The library's description of one output chunk; callers read the length.
using ConvertChunk = ::STREAM_CONVERT_OUTPUT;
using ConvertDataCallBack = ::StreamConvertDataCallBack;

class CStreamConvert : public CConvertCore {
public:
    // Counted loads of the library from its computed path; 0 / -1.
    static int LoadConvertLib();
    static int UnloadConvertLib();

    CStreamConvert();
};

}  // namespace rivulet
