// The name of a device as the operator sees it.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

struct DEVICE_INFO;

// A text field of a record as the operator sees it: UTF-8 up to its first
// zero or the end of the field (a full field has no terminator).
QString FieldString(const char* field, size_t size);
template <size_t N>
QString FieldString(const char (&field)[N])
{
    return FieldString(field, N);
}

// The record's name, read as UTF-8 up to its first zero or the end of the
// field (a full field has no terminator).
QString DeviceName(const DEVICE_INFO& device);
// The name of the data store's device `devId`; empty when the store has no
// such device, which `known` (when given) tells apart from an empty name.
QString DeviceName(int32_t devId, bool* known = nullptr);
