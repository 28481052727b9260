#include "data/devicename.h"

#include "data/datamanage.h"
#include "data/deviceinfo.h"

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
