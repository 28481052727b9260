// A program folder whose one user's device list names a single simulated
// device on loopback, and the data store loaded from it: the start of every
// test that drives the real modules and device plug-in against the device.
#pragma once

#include "testsupport.h"

#include "data/datamanage.h"
#include "data/datapaths.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvex3test {

// Makes <tmp>/bin the program folder and writes <tmp>/User/velum/data.xml
// with device 1 ("Sim", four channels and four alarm inputs at
// 127.0.0.1:`port` under plug-in key `fac`, admin/12345) and `nextId` as the
// next free id; writes Config.ini beside it when `configIni` is given, and
// lists the device records `moreDevices` after device 1. Loads user "Velum"
// from that folder, without warning boxes, and returns the store.
inline CDataManage* LoadOneDeviceStore(const halvex::test::TempDir& tmp, uint16_t port, int fac, int nextId = 1,
                                       const std::string& configIni = {}, const std::string& moreDevices = {})
{
    std::filesystem::create_directories(tmp.file("bin"));
    std::filesystem::create_directories(tmp.file("User/velum"));
    halvex::test::WriteFile(tmp.file("User/velum/data.xml"),
                            "<DeviceInfo><GlobalID ID=\"" + std::to_string(nextId) +
                                "\"/><Device ID=\"1\" bIp=\"0\" MAC=\"\" DevName=\"Sim\" "
                                "Adress=\"127.0.0.1\" Port=\"" +
                                std::to_string(port) +
                                "\" UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"4\" DigitChannel=\"0\" "
                                "AlarmChannel=\"4\" DevFac=\"" +
                                std::to_string(fac) + "\" DevType=\"1\" OrgID=\"0\"/>" + moreDevices + "</DeviceInfo>");
    if (!configIni.empty())
        halvex::test::WriteFile(tmp.file("User/velum/Config.ini"), configIni);
    halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
    CDataManage* store = CDataManage::GetInstance();
    store->SetUserName("Velum");
    store->SetUserFolder(QString::fromStdString(tmp.file("User/velum")));
    store->LoadUserData();
    return store;
}

} // namespace halvex3test
