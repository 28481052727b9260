// The program's playback controller behind the pages' control interface.
#pragma once

#include "playback/playbackservices.h"

// The process-wide instance; forwards every call to CPlayBackHandle.
CPlaybackControl* ProgramControl();
