// A device plug-in that has no record query: it only initialises, as a
// plug-in of a family without recordings would.
#include "Orvo_Plugin.h"

extern "C" {

ORVO_API bool Orvo_InitSDK(int) { return true; }
ORVO_API void Orvo_UnInitSDK(void) {}

} // extern "C"
