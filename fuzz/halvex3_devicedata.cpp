// The program's reader of a user's "data.xml", the device list. Whatever the
// file holds, every device read must have terminated text fields; a file
// that does not parse is kept aside as "<path>.damaged".
#include "data/xmldeviceinfo.h"
#include "fuzz_support.h"

#include "data/deviceinfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::Folder() + "/data.xml";
    fuzzsupport::WriteFile(path, data, size);
    XMLDeviceInfo file;
    if (file.LoadFile(path.c_str()) != 0)
        return 0;
    DEVICE_INFO d{};
    for (int rc = file.GetFirstDevice(&d); rc == 0; rc = file.GetNextDevice(&d)) {
        fuzzsupport::CheckTerminated(d.DevName);
        fuzzsupport::CheckTerminated(d.Adress);
        fuzzsupport::CheckTerminated(d.UserName);
        fuzzsupport::CheckTerminated(d.PassWord);
        fuzzsupport::CheckTerminated(d.MAC);
        d = DEVICE_INFO{};
    }
    int next = 0;
    file.ReadGlobalId(&next);
    file.StopSaveThread();
    return 0;
}
