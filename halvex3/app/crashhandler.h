// The crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) the handler writes "Test.dmp" in the current folder — signal name
// and number, fault address (or the sending process), thread id and a
// backtrace — using only
// async-signal-safe calls, then restores the default action and raises the
// signal again, so the process still ends by it. A second fault while the
// report is written takes the default action at once.
#pragma once

namespace halvex3 {

inline constexpr char kCrashReportName[] = "Test.dmp";

// Installs the handler for the five signals. It runs on an alternate stack,
// so a stack overflow is reported too: the calling thread gets one here, and
// every thread started in the process gets its own as it starts (thread
// creation passes through this component). Safe to call more than once.
void InstallCrashHandler();

} // namespace halvex3
