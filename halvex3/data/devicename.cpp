/*
 * Turns fixed-width record text into QString through FieldText and looks device names up in the
 * data store's copy of the record.
 */
#include "data/devicename.h"

#include "data/datamanage.h"
#include "data/deviceinfo.h"
#include "data/textfield.h"

#include <string_view>

QString FieldString(const char* field, size_t size)
{
    const std::string_view text = halvex3::FieldText(field, size);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString DeviceName(const DEVICE_INFO& device)
{
    return FieldString(device.DevName);
}

QString DeviceName(int32_t devId, bool* known)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(devId);
    // Filled whether or not the device is found.
    if (known)
        *known = info.has_value();
    return info ? DeviceName(*info) : QString();
}
