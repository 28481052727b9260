// Debug lines of a plug-in: written to standard error only when the
// plug-in's switch, an environment variable, is "1"; a plug-in prints
// nothing otherwise.
#pragma once

bool PluginLogOn(const char* variable);
void PluginLog(const char* variable, const char* format, ...) __attribute__((format(printf, 2, 3)));
