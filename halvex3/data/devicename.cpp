#include "data/devicename.h"

#include "data/datamanage.h"
#include "data/deviceinfo.h"

#include <cstring>

QString FieldString(const char* field, size_t size)
{
    const void* end = std::memchr(field, 0, size);
    const size_t n = end ? size_t(static_cast<const char*>(end) - field) : size;
    return QString::fromUtf8(field, qsizetype(n));
}

QString DeviceName(const DEVICE_INFO& device)
{
    return FieldString(device.DevName);
}

QString DeviceName(int32_t devId, bool* known)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (known)
        *known = info.has_value();
    return info ? DeviceName(*info) : QString();
}
