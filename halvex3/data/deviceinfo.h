// DEVICE_INFO: the record that describes one device everywhere in the program.
#pragma once

#include <cstddef>
#include <cstdint>

struct DEVICE_INFO {
    int32_t ID;              // identifier, unique per user, given by data.xml
    char DevName[64];        // UTF-8, zero-terminated
    char Adress[256];        // domain name or IP address
    char UserName[64];       // login user on the device
    char PassWord[64];       // login password on the device (plain, as data.xml has it)
    char MAC[40];            // MAC address, or the DDNS serial number when bIp is 1
    int32_t TotalChannel;
    int32_t AlarmChannel;
    int32_t AlarmOutChannel; // filled at login, not stored
    int32_t DigitChannel;
    int32_t LoginHandle;     // plug-in login handle while logged in, else 0
    int32_t Port;
    int32_t OrgID;
    void* TreeItem;          // the device's item in the live-view tree; not stored
    int32_t DevType;         // 1..4 as the plug-in reports it; 3 = decoder
    int32_t DevFac;          // plug-in key (below 10)
    int32_t bIp;             // 0 = address, 1 = DDNS serial number in MAC
    uint8_t byCapability[2]; // from the plug-in at login, handed back at the next; not stored
};
// Holds a pointer, so it grows on 64-bit: 544 bytes here (field order kept).
static_assert(sizeof(void*) != 8 || sizeof(DEVICE_INFO) == 544);
static_assert(offsetof(DEVICE_INFO, TreeItem) == 520 || sizeof(void*) != 8);
