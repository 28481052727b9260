/*
 * Reads the switch at every call, then prints each formatted line to standard error while it is
 * on.
 */
#include "plugin_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool PluginLogOn(const char* variable)
{
    const char* v = std::getenv(variable);
    // Only exactly "1" counts as on; unset or "true" keep it off.
    return v && std::strcmp(v, "1") == 0;
}

void PluginLog(const char* variable, const char* format, ...)
{
    if (!PluginLogOn(variable))
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
