// The fields of a decoder's tour entry that name the device it shows:
// address, user name and password, each zero-terminated in a fixed width.
// A device whose text does not fit whole is refused, never cut: a cut address
// or password sends the decoder to another device or fails its login there
// while the client believes it worked.
#pragma once

#include <cstddef>

struct DEVICE_INFO;

namespace halvex3 {

struct DecoderEntryFields {
    static constexpr size_t kAddressSize = 64, kUserSize = 32, kPasswordSize = 32;
};

enum class DecoderField { None, Address, UserName, Password };

// The first of the device's address, user name and password that its
// decoder field cannot hold with the terminator; None when all three fit.
DecoderField DecoderFieldTooLong(const DEVICE_INFO& device);

} // namespace halvex3
