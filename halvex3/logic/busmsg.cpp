/*
 * Helpers over bus records: bounded copying of a text into a record field, the language key of an
 * alarm class, and the operator text for a failed result, chosen by the record's code and result.
 */
#include "logic/busmsg.h"

#include "base/language.h"
#include "data/textfield.h"

#include <string_view>

bool SetMsgText(char (&field)[kMsgTextSize], const char* text)
{
    // A null text is copied as an empty one, so the field then holds only its terminating zero.
    const std::string_view s = text ? std::string_view(text) : std::string_view();
    halvex3::SetField(field, s);
    // A text fits only when it leaves room for the zero: in the 256-byte field, 255 bytes return
    // true and 256 bytes return false.
    return s.size() < sizeof field;
}

const char* AlarmClassKey(int32_t alarmClass)
{
    switch (alarmClass) {
    case ALARM_CLASS_SENSOR: return "Alarm.AlarmSensor";
    case ALARM_CLASS_MOTION: return "Alarm.Motion";
    case ALARM_CLASS_SHELTER: return "Alarm.Shelter";
    case ALARM_CLASS_VIDEO_LOST: return "Alarm.Lost";
    case ALARM_CLASS_DISK_FULL: return "Alarm.DiskFul";
    case ALARM_CLASS_DISK_ERROR: return "Alarm.DiskError";
    case ALARM_CLASS_SOUND_DETECT: return "Alarm.SoundDetect";
    case ALARM_CLASS_DISCONNECT: return "Alarm.Disconnect";
    // Class 10 (operation text) and any class not listed have no key.
    default: return nullptr;
    }
}

QString GetResultMessage(const CMD_MSG* msg)
{
    if (!msg)
        return QString();
    switch (msg->nCmdCode) {
    // This code gets the same text whatever its result.
    case NTF_PLAYBACK_PROGRESS:
        return Text("Tip.Playback or download error!");
    case NTF_FILE_WRITTEN:
        switch (msg->nResult) {
        case -8: return Text("Tip.Capture error:No power!");
        case -7: return Text("Tip.Capture error:The device is removed!");
        case -6: return Text("Tip.Capture error:Login device failed!");
        case -2: return Text("Tip.Capture error:Disk full!");
        // Results not listed, -1 among them, get the generic capture text.
        default: return Text("Tip.Capture error:Unknown error!");
        }
    case REQ_PB_START:
        switch (msg->nResult) {
        case -10: return Text("Tip.The channel is opened!");
        case -9: return Text("Tip.Open file failed!");
        case -8: return Text("Tip.No power!");
        case -7: return Text("Tip.The device is removed!");
        default: return Text("Tip.Unknown error!");
        }
    default:
        return QString();
    }
}
