/* The interface header compiled as C: its records must have the same layout
 * for a C host as for the C++ plug-ins. */
#include <Orvo_Plugin.h>

#include <stddef.h>

size_t orvo_c_layout[] = {
    sizeof(LOGIN_DEVICE_INFO),
    sizeof(RECORD_QUERY_PARAM),
    offsetof(RECORD_QUERY_PARAM, endTime),
    sizeof(RECORD_FILE_INFO),
    offsetof(RECORD_FILE_INFO, deviceChannel),
    sizeof(SEARCH_DEVICE_INFO),
    sizeof(PTZ_CTRL_PARAM),
    sizeof(ALARM_STATE_INFO),
    sizeof(CHANNEL_NAME_CONFIG),
    sizeof(TALK_FORMAT_LIST),
    sizeof(STREAM_FRAME_HEADER),
    sizeof(STREAM_AUDIO_FRAME_HEADER),
    offsetof(STREAM_AUDIO_FRAME_HEADER, length),
};
size_t orvo_c_layout_count = sizeof orvo_c_layout / sizeof orvo_c_layout[0];

uint32_t orvo_c_pack_time(int y, int mo, int d, int h, int mi, int s)
{
    return OrvoPackFrameTime(y, mo, d, h, mi, s);
}
