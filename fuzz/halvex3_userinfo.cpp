// The program's readers of a user's "userinfo.xml" and of the user list.
// Whatever the file holds, text fields stay terminated, and the list's next
// identifier stays above every listed one.
#include "data/userfiles.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::Folder() + "/userinfo.xml";
    fuzzsupport::WriteFile(path, data, size);

    XMLUserInfo info;
    info.LoadFile(path.c_str());
    fuzzsupport::CheckTerminated(info.UserName);
    fuzzsupport::CheckTerminated(info.UserPassword);
    fuzzsupport::CheckTerminated(info.PicturePath);
    fuzzsupport::CheckTerminated(info.UserPhone);
    for (const USER_DEVICE_INFO& d : info.Devices()) {
        fuzzsupport::CheckTerminated(d.DeviceName);
        fuzzsupport::CheckTerminated(d.DeviceIP);
    }

    XMLUserList list;
    if (list.LoadFile(path.c_str()) == 0) {
        USER_LIST_INFO u{};
        for (int rc = list.GetFirstUser(&u); rc == 0; rc = list.GetNextUser(&u, false)) {
            fuzzsupport::CheckTerminated(u.UserName);
            if (u.UserID >= list.NextId() && u.UserID < INT32_MAX)
                std::abort();
        }
    }
    return 0;
}
