/*
 * Checks address, user name, then password against their decoder widths; text as long as the width
 * fails, since the terminator needs a byte, so a 32-byte password is refused.
 */
#include "data/decoderentry.h"

#include "data/deviceinfo.h"
#include "data/textfield.h"

namespace halvex3 {

DecoderField DecoderFieldTooLong(const DEVICE_INFO& device)
{
    if (FieldText(device.Adress).size() >= DecoderEntryFields::kAddressSize)
        return DecoderField::Address;
    if (FieldText(device.UserName).size() >= DecoderEntryFields::kUserSize)
        return DecoderField::UserName;
    if (FieldText(device.PassWord).size() >= DecoderEntryFields::kPasswordSize)
        return DecoderField::Password;
    return DecoderField::None;
}

} // namespace halvex3
