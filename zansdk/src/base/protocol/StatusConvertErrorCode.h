// Device reply status words and the SDK error codes they become.
#pragma once

#include <cstdint>

// Error given for a status the table does not know. It is never 0: a failed
// call must not report "No error", nor borrow the meaning of an unrelated
// code that happens to share the status's number.
inline constexpr uint32_t kUnknownStatusError = 29;   // "Device operation failed."

// Log line written for an unknown status (printf format, one %u).
inline constexpr const char kUnknownStatusLogFormat[] =
    "ConvertCommandStatusToErrorCode: unknown status [%u]";

struct CommandStatusError {
    uint32_t error;   // SDK error code for the thread's last error
    bool known;       // false: the status is not in the table
};

// Looks a status word up. Statuses of the ranges that share the SDK's numbers
// (150-198, 200-399, 800-802, 901-912, 951, 1201-1216) keep their value.
CommandStatusError MapCommandStatus(uint32_t status);

// 0 for a known status, -1 for an unknown one; `error` (may be null) gets the
// SDK error to store as the calling thread's last error.
int ConvertCommandStatusToErrorCode(uint32_t status, uint32_t* error);
