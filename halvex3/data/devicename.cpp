#include "data/devicename.h"

#include "data/datamanage.h"
#include "data/deviceinfo.h"
#include "data/textfield.h"

QString DeviceName(const DEVICE_INFO& device)
{
    const std::string_view name = halvex3::FieldText(device.DevName);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

QString DeviceName(int32_t devId, bool* known)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (known)
        *known = info.has_value();
    return info ? DeviceName(*info) : QString();
}
