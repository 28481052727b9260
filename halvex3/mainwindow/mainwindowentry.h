// What the program's entry needs of the main window: build it with the
// services of the running program, wake it on a second start, show it and
// bring the saved live layout back.
#pragma once

#include "shell/programentry.h"

// The program's entry steps with the main window filled in.
halvex3::PROGRAM_ENTRY MainWindowEntry();
