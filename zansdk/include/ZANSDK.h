/*
 * ZANSDK: the device network library's public interface.
 *
 * Every function returns at once; results come back as:
 *   - BOOL functions: 1 on success, 0 on failure;
 *   - handle functions: a handle >= 0, or -1 on failure;
 *   - value functions: the value, or -1 on failure.
 * A failure leaves an error code as the calling thread's last error (the
 * codes are the ZAN_ERR_* values below); a success sets it to 0. Every
 * function but ZAN_Init, ZAN_GetLastError and ZAN_GetErrorMsg first checks
 * that the library is initialised and fails with ZAN_ERR_NOINIT otherwise.
 *
 * Integers are 32 bits wide as in the library's wire records. Records that
 * hold only numbers and texts have a fixed size (asserted below); records
 * that hold pointers grow on 64-bit platforms, and their 64-bit size is
 * asserted beside the 32-bit one.
 */
#ifndef ZANSDK_H
#define ZANSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZAN_API __attribute__((visibility("default")))
#else
#define ZAN_API
#endif

typedef int32_t ZAN_BOOL;

/* ------------------------------------------------------------------------
 * Error codes (the thread's last error). Device status words that share the
 * library's numbering (150-198, 200-399, 800-802, 901-912, 951, 1201-1216)
 * are reported as they are.
 */
#define ZAN_ERR_NOERROR 0
#define ZAN_ERR_PASSWORD 1
#define ZAN_ERR_NOENOUGHPRI 2
#define ZAN_ERR_NOINIT 3
#define ZAN_ERR_CHANNEL 4
#define ZAN_ERR_OVER_MAXLINK 5
#define ZAN_ERR_VERSIONNOMATCH 6
#define ZAN_ERR_NETWORK_FAIL_CONNECT 7
#define ZAN_ERR_NETWORK_SEND 8
#define ZAN_ERR_NETWORK_RECV 9
#define ZAN_ERR_NETWORK_RECV_TIMEOUT 10
#define ZAN_ERR_NETWORK_ERRORDATA 11
#define ZAN_ERR_ORDER 12
#define ZAN_ERR_OPERNOPERMIT 13
#define ZAN_ERR_COMMANDTIMEOUT 14
#define ZAN_ERR_SERIALPORT 15
#define ZAN_ERR_ALARMPORT 16
#define ZAN_ERR_PARAMETER 17
#define ZAN_ERR_CHAN_EXCEPTION 18
#define ZAN_ERR_NODISK 19
#define ZAN_ERR_DISKNUM 20
#define ZAN_ERR_DISK_FULL 21
#define ZAN_ERR_DISK_ERROR 22
#define ZAN_ERR_NOSUPPORT 23
#define ZAN_ERR_BUSY 24
#define ZAN_ERR_MODIFY_FAIL 25
#define ZAN_ERR_PASSWORD_FORMAT 26
#define ZAN_ERR_DISK_FORMATING 27
#define ZAN_ERR_DVRNORESOURCE 28
#define ZAN_ERR_DVROPRATEFAILED 29
#define ZAN_ERR_TIME_INPUT 32
#define ZAN_ERR_CREATEFILE 34
#define ZAN_ERR_OPENFILE 35
#define ZAN_ERR_OPERNOTFINISH 36
#define ZAN_ERR_ALLOC_RESOURCE 41
#define ZAN_ERR_AUDIO_MODE 42
#define ZAN_ERR_NOENOUGH_BUF 43
#define ZAN_ERR_CREATESOCKET 44
#define ZAN_ERR_SETSOCKET 45
#define ZAN_ERR_MAX_NUM 46
#define ZAN_ERR_USERNOTEXIST 47
#define ZAN_ERR_MAX_USERNUM 52
#define ZAN_ERR_GETLOCALIPANDMACFAIL 53
#define ZAN_ERR_LOADPLAYERSDKFAILED 64
#define ZAN_ERR_LOADPLAYERSDKPROC 65
#define ZAN_ERR_LOADHEXCARDFAILED 66
#define ZAN_ERR_BINDSOCKET 72
#define ZAN_ERR_SOCKETCLOSE 73
#define ZAN_ERR_USERID_ISUSING 74
#define ZAN_ERR_SOCKETLISTEN 75
#define ZAN_ERR_PROGRAM_EXCEPTION 76
#define ZAN_ERR_WRITEFILE 77
#define ZAN_ERR_CHAN_NOTSUPPORT 91
#define ZAN_ERR_NOENOUGH_BUF_ABILITY 1001
#define ZAN_ERR_NOFIND_LOCALXML 1002
#define ZAN_ERR_LOADLOCALXML 1003
#define ZAN_ERR_ABILITY_DATAFORMAT 1004
#define ZAN_ERR_ABILITY_TYPE 1005
#define ZAN_ERR_ABILITY_NODEFORMAT 1006

/* ------------------------------------------------------------------------
 * Exception types handed to the exception callback (type, handle, value).
 */
#define ZAN_EXCEPTION_KEEPALIVE 0x8000          /* keep-alive with a device failed */
#define ZAN_EXCEPTION_AUDIOEXCHANGE 0x8001      /* voice talk or broadcast lost */
#define ZAN_EXCEPTION_ALARM 0x8002              /* alarm link lost, reconnect off */
#define ZAN_EXCEPTION_PREVIEW 0x8003            /* live view lost for good */
#define ZAN_EXCEPTION_SERIAL 0x8004             /* transparent serial link lost */
#define ZAN_EXCEPTION_RECONNECT 0x8005          /* live view reconnect attempt */
#define ZAN_EXCEPTION_ALARMRECONNECT 0x8006     /* alarm link reconnect attempt */
#define ZAN_EXCEPTION_SERIALRECONNECT 0x8007    /* serial reconnect attempt */
#define ZAN_EXCEPTION_SERIALRECONNECTFAIL 0x8008
#define ZAN_EXCEPTION_PLAYBACK 0x8010           /* remote playback lost */
#define ZAN_EXCEPTION_DISKFORMAT 0x8011         /* disk format link lost */
#define ZAN_EXCEPTION_PASSIVEDECODE 0x8012      /* passive decode link lost */
#define ZAN_EXCEPTION_EMAILTEST 0x8013
#define ZAN_EXCEPTION_BACKUP 0x8014
#define ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS 0x8015
#define ZAN_EXCEPTION_ALARMRECONNECTSUCCESS 0x8016
#define ZAN_EXCEPTION_RESUME_KEEPALIVE 0x8017   /* keep-alive with a device recovered */
#define ZAN_EXCEPTION_NETWORKFLOW 0x8018
#define ZAN_EXCEPTION_PICUPLOAD 0x8019
#define ZAN_EXCEPTION_PICUPLOAD_RECONNECT 0x8020
#define ZAN_EXCEPTION_PICUPLOAD_RECONNECTSUCCESS 0x8021
#define ZAN_EXCEPTION_PUSH_LOGON 0x8030         /* a device logged on through a server */

/* ------------------------------------------------------------------------
 * Message commands: the first argument of the message callbacks, naming the
 * record that follows.
 */
#define ZAN_COMM_ALARM 0x1100
#define ZAN_COMM_ALARM_RULE 0x1102
#define ZAN_COMM_ALARM_PDC 0x1103
#define ZAN_COMM_ALARM_VIDEOPLATFORM 0x1104
#define ZAN_COMM_ALARM_ALARMHOST 0x1105
#define ZAN_COMM_ALARM_4358 0x1106
#define ZAN_COMM_ALARM_4359 0x1107
#define ZAN_COMM_ALARM_VCA_4368 0x1110
#define ZAN_COMM_ALARM_VCA_4369 0x1111
#define ZAN_COMM_UPLOAD_FACESNAP_RESULT 0x1112
#define ZAN_COMM_SENSOR_VALUE_UPLOAD 0x1120
#define ZAN_COMM_SENSOR_ALARM 0x1121
#define ZAN_COMM_SWITCH_ALARM 0x1122
#define ZAN_COMM_ALARMHOST_EXCEPTION 0x1123
#define ZAN_COMM_ALARM_4389 0x1125
#define ZAN_COMM_ALARM_4390 0x1126
#define ZAN_COMM_ALARM_4391 0x1127
#define ZAN_COMM_ALARM_4608 0x1200
#define ZAN_COMM_ALARM_4609 0x1201
#define ZAN_COMM_GPS_ALARM 0x1202
#define ZAN_COMM_UPLOAD_PLATE_RESULT 0x2800
#define ZAN_COMM_IPC_AUXALARM_RESULT 0x2820
#define ZAN_COMM_SNAP_MATCH_ALARM 0x2902
#define ZAN_COMM_SNAP_NEW_ALARM 0x3050
#define ZAN_COMM_ALARM_V30 0x4000
#define ZAN_COMM_IPCCFG 0x4001
#define ZAN_COMM_IPCCFG_V31 0x4002
#define ZAN_COMM_ALARM_DEFENDDEV 0x4004
#define ZAN_COMM_ALARM_20480 0x5000
#define ZAN_COMM_ALARM_20481 0x5001

/* Live stream data types of the data callbacks. */
#define ZAN_SYSHEAD 1       /* the 40-byte stream header */
#define ZAN_STREAMDATA 2    /* stream data */
#define ZAN_STD_VIDEODATA 4 /* one RTP packet of payload type 96 */
#define ZAN_STD_AUDIODATA 5 /* one RTP packet of payload type 0 or 98 */

/* ------------------------------------------------------------------------
 * Records.
 */

/* Date and time: year, month, day, hour, minute, second. */
typedef struct {
    uint32_t dwYear;
    uint32_t dwMonth;
    uint32_t dwDay;
    uint32_t dwHour;
    uint32_t dwMinute;
    uint32_t dwSecond;
} ZXR_TIME;

/* Address pair: dotted IPv4 text and IPv6 text. */
typedef struct {
    char sAddrV4[16];
    char sAddrV6[128];
} ZXR_IPADDR;

/* What a login returns about the device (zero it before the call). */
typedef struct {
    uint8_t sSerialNumber[48];
    uint8_t byAlarmInPortNum;   /* 255: not reported */
    uint8_t byAlarmOutPortNum;  /* 255: not reported */
    uint8_t byDiskNum;
    uint8_t byDVRType;
    uint8_t byChanNum;          /* 255: not reported */
    uint8_t byStartChan;
    uint8_t byAudioChanNum;
    uint8_t byIPChanNum;
    uint8_t byZeroChanNum;
    uint8_t byMainProto;        /* 1: the main stream speaks RTSP */
    uint8_t bySubProto;         /* 1: the sub stream speaks RTSP */
    uint8_t bySupport;          /* capability flags 0: bit 7 RTP/RTSP */
    uint8_t bySupport1;         /* capability flags 1: bit 2 alarm set-up parameter */
    uint8_t byRes1;
    uint16_t wDevType;
    uint8_t bySupport2;         /* capability flags 2 */
    uint8_t bySupport3;         /* capability flags 3: bits 0-3 RTSP for stream types 2-5 */
    uint8_t byRes2[14];
} ZXR_LOGIN_DEVICE_INFO;

/* Parameter of ZAN_RealPlay. */
typedef struct {
    int32_t lChannel;
    uint32_t dwLinkMode;        /* bit 31: sub stream; bits 0-30: transport */
    uint32_t hPlayWnd;          /* 0: no local display */
    char* sMultiCastIP;         /* may be null */
} ZXR_PREVIEW_PARAM;

/* Device identity handed to the message callback of kind 4 and to the
 * listen callback. */
typedef struct {
    uint8_t byUserIDValid;
    uint8_t bySerialValid;
    uint8_t byVersionValid;
    uint8_t byDeviceNameValid;
    uint8_t byMacAddrValid;
    uint8_t byLinkPortValid;
    uint8_t byDeviceIPValid;
    uint8_t bySocketIPValid;
    int32_t lUserID;            /* -1: none */
    uint8_t sSerialNumber[48];
    uint32_t dwDeviceVersion;
    char sDeviceName[32];
    uint8_t byMacAddr[6];
    uint16_t wLinkPort;
    char sDeviceIP[128];
    char sSocketIP[128];
    uint8_t byIpProtocol;       /* 0 IPv4, 1 IPv6 */
    uint8_t byRes1;
    uint16_t wSocketPort;
    uint8_t byRes2[12];
} ZXR_ALARMER_EX;

/* Header in front of every device message. */
typedef struct {
    int32_t lCommand;
    int32_t lUserID;            /* -1: none */
    char sDeviceIP[128];
    char sSocketIP[128];
    uint16_t wLinkPort;
    uint16_t wSocketPort;
    ZXR_ALARMER_EX struAlarmerEx;
    uint8_t byRes[16];
} ZXR_ALARMER;

/* Parameter of an alarm channel set-up. */
typedef struct {
    uint32_t dwSize;            /* 20 */
    uint8_t byLevel;
    uint8_t byAlarmInfoType;
    uint8_t byRes[14];
} ZXR_SETUPALARM_PARAM;

/* PTZ protocol list. */
typedef struct {
    uint32_t dwType;
    char byDescribe[16];
} PTZ_PROTOCOL_ENTRY;

typedef struct {
    uint32_t dwSize;            /* 4016 */
    PTZ_PROTOCOL_ENTRY struPtz[200];
    uint32_t dwPtzNum;
    uint8_t byRes[8];
} PTZ_PROTOCOL_LIST;

/* Cruise route as the device returns it (copied unchanged). */
typedef struct {
    uint8_t byData[128];
} ZXR_CRUISE_RET;

/* Smart search result. */
typedef struct {
    uint32_t dwValues[12];
    uint8_t byRes[16];
} ZXR_SMART_SEARCH_RESULT;

/* Running state of a recorder. */
typedef struct {
    uint32_t dwValue[3];
} ZXR_WORK_STATE_ITEM;

typedef struct {
    uint8_t byState[4];
    uint32_t dwValue1;
    uint32_t dwValue2;
    ZXR_IPADDR struAddr[6];
    uint32_t dwValue3;
    uint8_t byLast;
    uint8_t byRes[11];
} ZXR_WORK_STATE_ENTRY;

typedef struct {
    uint32_t dwStatus;
    ZXR_WORK_STATE_ITEM struItems[33];
    ZXR_WORK_STATE_ENTRY struEntries[64];
    uint8_t byTableC[160];
    uint8_t byTableD[96];
    uint32_t dwFinal;
    uint8_t byFlag[2];          /* 0 or 1 from new devices, 255 from old ones */
    uint8_t byRes[10];
} ZXR_DVR_WORK_STATE;

/* ------------------------------------------------------------------------
 * Callbacks.
 */

/* Raw and standard live data: (live-view handle, data type, data, length, user). */
typedef void (*ZXR_REAL_DATA_CALLBACK)(int32_t lRealHandle, uint32_t dwDataType, char* pBuffer,
                                       uint32_t dwBufSize, void* pUser);
typedef void (*ZXR_STD_DATA_CALLBACK)(int32_t lRealHandle, uint32_t dwDataType, char* pBuffer,
                                      uint32_t dwBufSize, void* pUser);
/* Drawing on the local display: (live-view handle, device context, user). */
typedef void (*ZXR_DRAW_CALLBACK)(int32_t lRealHandle, void* hDc, void* pUser);
/* Exceptions: (type, handle, value, user). */
typedef void (*ZXR_EXCEPTION_CALLBACK)(uint32_t dwType, int32_t lHandle, int32_t lValue, void* pUser);
/* Device messages, one signature per kind. */
typedef ZAN_BOOL (*ZXR_MESS_CALLBACK)(int32_t lCommand, char* sDeviceIP, char* pBuf, uint32_t dwBufLen);
typedef ZAN_BOOL (*ZXR_MESS_CALLBACK_UID)(int32_t lCommand, int32_t lUserID, char* pBuf, uint32_t dwBufLen);
typedef ZAN_BOOL (*ZXR_MESS_CALLBACK_PORT)(int32_t lCommand, char* sDeviceIP, char* pBuf, uint32_t dwBufLen,
                                          uint16_t wDevicePort);
typedef ZAN_BOOL (*ZXR_MESSAGE_CALLBACK)(int32_t lCommand, ZXR_ALARMER_EX* pAlarmer, char* pBuf,
                                        uint32_t dwBufLen, void* pUser);
/* Answer of an alarm channel set-up: (user id, alarm handle, user). */
typedef void (*ZXR_ALARM_SETUP_RESPONSE_CALLBACK)(int32_t lUserID, int32_t lAlarmHandle, void* pUser);
/* Messages of a listen server: (command, device identity, data, length, user). */
typedef void (*ZXR_LISTEN_CALLBACK)(int32_t lCommand, ZXR_ALARMER_EX* pAlarmer, char* pBuf, uint32_t dwBufLen,
                                    void* pUser);
/* Voice talk audio: (voice handle, data, length, direction 1 received / 0 captured, user). */
typedef void (*VOICE_DATA_CALLBACK)(int32_t lVoiceComHandle, char* pRecvDataBuffer, uint32_t dwBufSize,
                                    int32_t byAudioFlag, void* pUser);

/* ------------------------------------------------------------------------
 * Lifecycle, settings and the last error.
 */
ZAN_API ZAN_BOOL ZAN_Init(void);
ZAN_API ZAN_BOOL ZAN_Cleanup(void);
/* (major << 16) | minor. */
ZAN_API int32_t ZAN_GetSDKVersion(void);
ZAN_API ZAN_BOOL ZAN_SetConnectTime(uint32_t dwWaitTime, uint32_t dwTryTimes);
ZAN_API ZAN_BOOL ZAN_SetReconnect(uint32_t dwInterval, ZAN_BOOL bEnableRecon);
ZAN_API ZAN_BOOL ZAN_SetRecvTimeOut(uint32_t nRecvTimeOut);
ZAN_API ZAN_BOOL ZAN_SetNetworkEnvironment(uint32_t dwEnvironmentLevel);
ZAN_API ZAN_BOOL ZAN_SetShowMode(uint32_t dwShowType, uint32_t colorKey);
ZAN_API ZAN_BOOL ZAN_SetAudioMode(uint32_t mode);
ZAN_API ZAN_BOOL ZAN_SetCapturePictureMode(uint32_t dwCaptureMode);
/* The calling thread's last error. Usable before ZAN_Init and after the last
 * ZAN_Cleanup; reading it changes nothing. */
ZAN_API uint32_t ZAN_GetLastError(void);
/* The English message of the calling thread's last error; the code itself
 * goes to *pErrorNo when it is not null. The text is never null. */
ZAN_API const char* ZAN_GetErrorMsg(int32_t* pErrorNo);

/* Login and logout. */
ZAN_API int32_t ZAN_Login(const char* sDVRIP, uint16_t wDVRPort, const char* sUserName, const char* sPassword,
                          ZXR_LOGIN_DEVICE_INFO* lpDeviceInfo);
ZAN_API ZAN_BOOL ZAN_Logout(int32_t lUserID);

/* Message callbacks. */
ZAN_API ZAN_BOOL ZAN_SetDVRMessage(uint32_t nMessage, void* hWnd);
ZAN_API ZAN_BOOL ZAN_SetExceptionCallBack(uint32_t nMessage, void* hWnd, ZXR_EXCEPTION_CALLBACK fExceptionCallBack,
                                          void* pUser);
ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack(ZXR_MESS_CALLBACK fMessCallBack);
ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_UID(ZXR_MESS_CALLBACK_UID fMessCallBack);
ZAN_API ZAN_BOOL ZAN_SetDVRMessCallBack_Port(ZXR_MESS_CALLBACK_PORT fMessCallBack);
ZAN_API ZAN_BOOL ZAN_SetDVRMessageCallBack(ZXR_MESSAGE_CALLBACK fMessageCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetAlarmSetupResponseCallBack(ZXR_ALARM_SETUP_RESPONSE_CALLBACK fCallBack, void* pUser);

/* Live view and its local player. */
ZAN_API int32_t ZAN_RealPlay(int32_t lUserID, ZXR_PREVIEW_PARAM* lpPreviewInfo, ZXR_REAL_DATA_CALLBACK fRealDataCallBack,
                             void* pUser, ZAN_BOOL bBlocked);
ZAN_API ZAN_BOOL ZAN_StopRealPlay(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_SetRealDataCallBack(int32_t lRealHandle, ZXR_REAL_DATA_CALLBACK fRealDataCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetStandardDataCallBack(int32_t lRealHandle, ZXR_STD_DATA_CALLBACK fStdDataCallBack,
                                             void* pUser);
ZAN_API ZAN_BOOL ZAN_SaveRealData(int32_t lRealHandle, uint32_t dwTransType, const char* sFileName);
ZAN_API ZAN_BOOL ZAN_StopSaveRealData(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_RealPlayPause(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_RealPlayRestart(int32_t lRealHandle, uint32_t hPlayWnd);
ZAN_API ZAN_BOOL ZAN_RigisterDrawFun(int32_t lRealHandle, ZXR_DRAW_CALLBACK fDrawFun, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetPlayerBufNumber(int32_t lRealHandle, uint32_t dwBufNum);
ZAN_API ZAN_BOOL ZAN_ThrowBFrame(int32_t lRealHandle, uint32_t dNum);
ZAN_API ZAN_BOOL ZAN_OpenSound(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_OpenSoundShare(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_CloseSoundShare(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_Volume(int32_t lRealHandle, uint16_t wVolume);
ZAN_API ZAN_BOOL ZAN_CapturePicture(int32_t lRealHandle, const char* sPicFileName);
ZAN_API int32_t ZAN_GetRealPlayerIndex(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_ClientSetVideoEffect(int32_t lRealHandle, uint32_t dwBrightValue, uint32_t dwContrastValue,
                                          uint32_t dwSaturationValue, uint32_t dwHueValue);
ZAN_API ZAN_BOOL ZAN_ClientGetVideoEffect(int32_t lRealHandle, uint32_t* pBrightValue, uint32_t* pContrastValue,
                                          uint32_t* pSaturationValue, uint32_t* pHueValue);

/* Sound and display devices of the local player. */
ZAN_API ZAN_BOOL ZAN_CloseSound(void);
ZAN_API ZAN_BOOL ZAN_InitDDrawDevice(void);
ZAN_API ZAN_BOOL ZAN_ReleaseDDrawDevice(void);
ZAN_API int32_t ZAN_GetDDrawDeviceTotalNums(void);
ZAN_API ZAN_BOOL ZAN_SetDDrawDevice(int32_t lPlayPort, uint32_t nDeviceNum);

/* Device control, PTZ and pictures. */
ZAN_API ZAN_BOOL ZAN_SetVideoEffect(int32_t lUserID, int32_t lChannel, uint32_t dwBrightValue,
                                    uint32_t dwContrastValue, uint32_t dwSaturationValue, uint32_t dwHueValue);
ZAN_API ZAN_BOOL ZAN_GetVideoEffect(int32_t lUserID, int32_t lChannel, uint32_t* pBrightValue,
                                    uint32_t* pContrastValue, uint32_t* pSaturationValue, uint32_t* pHueValue);
ZAN_API ZAN_BOOL ZAN_MakeKeyFrame(int32_t lUserID, int32_t lChannel);
ZAN_API ZAN_BOOL ZAN_MakeKeyFrameSub(int32_t lUserID, int32_t lChannel);
ZAN_API ZAN_BOOL ZAN_GetPTZProtocol(int32_t lUserID, PTZ_PROTOCOL_LIST* pPtzProtocolList);
ZAN_API ZAN_BOOL ZAN_GetPTZCtrl(int32_t lRealHandle);
ZAN_API ZAN_BOOL ZAN_GetPTZCtrl_EX(int32_t lUserID, int32_t lChannel);
ZAN_API ZAN_BOOL ZAN_PTZControl(int32_t lRealHandle, uint32_t dwPTZCommand, uint32_t dwStop);
ZAN_API ZAN_BOOL ZAN_PTZControl_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCommand, uint32_t dwStop);
ZAN_API ZAN_BOOL ZAN_TransPTZ(int32_t lRealHandle, char* pPTZCodeBuf, uint32_t dwBufSize);
ZAN_API ZAN_BOOL ZAN_TransPTZ_EX(int32_t lUserID, int32_t lChannel, char* pPTZCodeBuf, uint32_t dwBufSize);
ZAN_API ZAN_BOOL ZAN_PTZPreset(int32_t lRealHandle, uint32_t dwPTZPresetCmd, uint32_t dwPresetIndex);
ZAN_API ZAN_BOOL ZAN_PTZPreset_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZPresetCmd,
                                  uint32_t dwPresetIndex);
ZAN_API ZAN_BOOL ZAN_PTZCruise(int32_t lRealHandle, uint32_t dwPTZCruiseCmd, uint8_t byCruiseRoute,
                               uint8_t byCruisePoint, uint16_t wInput);
ZAN_API ZAN_BOOL ZAN_PTZCruise_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCruiseCmd,
                                  uint8_t byCruiseRoute, uint8_t byCruisePoint, uint16_t wInput);
ZAN_API ZAN_BOOL ZAN_PTZTrack(int32_t lRealHandle, uint32_t dwPTZTrackCmd);
ZAN_API ZAN_BOOL ZAN_PTZTrack_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZTrackCmd);
ZAN_API ZAN_BOOL ZAN_PTZControlWithSpeed(int32_t lRealHandle, uint32_t dwPTZCommand, uint32_t dwStop,
                                         uint32_t dwSpeed);
ZAN_API ZAN_BOOL ZAN_PTZControlWithSpeed_EX(int32_t lUserID, int32_t lChannel, uint32_t dwPTZCommand,
                                            uint32_t dwStop, uint32_t dwSpeed);
ZAN_API ZAN_BOOL ZAN_PTZSelZoomIn(int32_t lRealHandle, int32_t* pZoomArea);
ZAN_API ZAN_BOOL ZAN_PTZSelZoomIn_EX(int32_t lUserID, int32_t lChannel, int32_t* pZoomArea);
ZAN_API ZAN_BOOL ZAN_GetPTZCruise(int32_t lUserID, int32_t lChannel, int32_t lCruiseRoute, ZXR_CRUISE_RET* lpCruiseRet);
ZAN_API ZAN_BOOL ZAN_CaptureJPEGPicture(int32_t lUserID, int32_t lChannel, uint16_t* lpJpegPara,
                                        const char* sPicFileName);
ZAN_API ZAN_BOOL ZAN_RebootDVR(int32_t lUserID);
ZAN_API ZAN_BOOL ZAN_ShutDownDVR(int32_t lUserID);
ZAN_API ZAN_BOOL ZAN_GetAlarmOut(int32_t lUserID, uint8_t* pAlarmOutState);
ZAN_API ZAN_BOOL ZAN_SetAlarmOut(int32_t lUserID, int32_t lAlarmOutPort, int32_t lAlarmOutStatic);
ZAN_API ZAN_BOOL ZAN_GetDVRWorkState(int32_t lUserID, ZXR_DVR_WORK_STATE* lpWorkState);
ZAN_API ZAN_BOOL ZAN_StartDVRRecord(int32_t lUserID, int32_t lChannel, int32_t lRecordType);
ZAN_API ZAN_BOOL ZAN_StopDVRRecord(int32_t lUserID, int32_t lChannel);
ZAN_API ZAN_BOOL ZAN_RestoreConfig(int32_t lUserID);
ZAN_API ZAN_BOOL ZAN_SaveConfig(int32_t lUserID);
ZAN_API ZAN_BOOL ZAN_FocusOnePush(int32_t lUserID, int32_t lChannel);
ZAN_API ZAN_BOOL ZAN_ResetLens(int32_t lUserID, int32_t lChannel);

/* Configuration and abilities. The records are in ZANSDK_cfg.h. */
#include "ZANSDK_cfg.h"

ZAN_API ZAN_BOOL ZAN_GetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpOutBuffer,
                                  uint32_t dwOutBufferSize, uint32_t* lpBytesReturned);
ZAN_API ZAN_BOOL ZAN_SetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpInBuffer,
                                  uint32_t dwInBufferSize);
ZAN_API ZAN_BOOL ZAN_GetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                                     uint32_t dwInBufferSize, void* lpStatusList, void* lpOutBuffer,
                                     uint32_t dwOutBufferSize);
ZAN_API ZAN_BOOL ZAN_SetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                                     uint32_t dwInBufferSize, void* lpStatusList, void* lpInParamBuffer,
                                     uint32_t dwInParamBufferSize);
ZAN_API ZAN_BOOL ZAN_GetRtspConfig(int32_t lUserID, uint32_t dwCommand, void* lpOutBuffer, uint32_t dwOutBufferSize);
ZAN_API ZAN_BOOL ZAN_SetRtspConfig(int32_t lUserID, uint32_t dwCommand, void* lpInBuffer, uint32_t dwInBufferSize);
ZAN_API ZAN_BOOL ZAN_GetDeviceAbility(int32_t lUserID, uint32_t dwAbilityType, char* pInBuf, uint32_t dwInLength,
                                      char* pOutBuf, uint32_t dwOutLength);

/* Listen servers. */
ZAN_API int32_t ZAN_StartListen(const char* sLocalIP, uint16_t wLocalPort, ZXR_LISTEN_CALLBACK fListenCallBack,
                                void* pUser);
ZAN_API ZAN_BOOL ZAN_StopListen(int32_t lListenHandle);
ZAN_API int32_t ZAN_StartServer(const char* sLocalIP, uint16_t wLocalPort, uint8_t byUdp);
ZAN_API ZAN_BOOL ZAN_StopServer(int32_t lServerHandle);

/* Alarm channel. */
ZAN_API int32_t ZAN_SetupAlarmChan(int32_t lUserID);
ZAN_API ZAN_BOOL ZAN_CloseAlarmChan(int32_t lAlarmHandle);

/* Search. pSearchCond: u32, then two ZXR_TIME at bytes 4 and 28, ... */
ZAN_API int32_t ZAN_SmartSearch(int32_t lUserID, void* pSearchCond);
ZAN_API int32_t ZAN_SearchNextInfo(int32_t lFindHandle, ZXR_SMART_SEARCH_RESULT* lpResult);
ZAN_API ZAN_BOOL ZAN_FindClose(int32_t lFindHandle);
ZAN_API ZAN_BOOL ZAN_StopSearch(int32_t lFindHandle);

/* Upgrade. */
ZAN_API int32_t ZAN_Upgrade(int32_t lUserID, const char* sFileName);
ZAN_API int32_t ZAN_GetUpgradeState(int32_t lUpgradeHandle);
ZAN_API int32_t ZAN_GetUpgradeProgress(int32_t lUpgradeHandle);
ZAN_API int32_t ZAN_GetUpgradeStep(int32_t lUpgradeHandle, int32_t* pSubProgress);
ZAN_API ZAN_BOOL ZAN_CloseUpgradeHandle(int32_t lUpgradeHandle);

/* Voice talk. */
ZAN_API int32_t ZAN_StartVoiceCom(int32_t lUserID, VOICE_DATA_CALLBACK fVoiceDataCallBack, void* pUser);
/* Only the low 16 bits of the volume are used (0xFFFF full, 0 silent). */
ZAN_API ZAN_BOOL ZAN_SetVoiceComClientVolume(int32_t lVoiceComHandle, int32_t wVolume);
ZAN_API ZAN_BOOL ZAN_StopVoiceCom(int32_t lVoiceComHandle);
ZAN_API ZAN_BOOL ZAN_VoiceComSendData(int32_t lVoiceComHandle, char* pSendBuf, uint32_t dwBufSize);


/* ------------------------------------------------------------------------
 * Devices that log on to a push server (ZAN_StartServer) and the sessions
 * they open towards the client. Without these receivers every push logon is
 * refused (status 3) and no device-opened preview, playback, talk or picture
 * view is accepted (status 4).
 */

/* Registration of a push device: logon (byLogon 1) and logout (byLogon 0). */
typedef struct {
    char sDeviceID[32];         /* the device's own identifier (its user name) */
    uint8_t sPassword[16];      /* as deciphered from the logon */
    uint8_t sSerialNumber[48];
    uint32_t dwDeviceValue;     /* the 16-bit device word of the logon */
    uint8_t byLogon;            /* 1 logon, 0 logout */
    uint8_t byTimeoutClass;     /* 1: 25 s, 2: 30 s, others: 20 s receive time-out */
    uint8_t byRes[14];
} ZXR_REGISTER_MESSAGE;

/* What the receiver answers to a logon; 0 means the default (15 s, 3). */
typedef struct {
    uint16_t wHeartbeatTime;    /* seconds: a multiple of 5, at most 180 */
    uint8_t byOvertimes;        /* missed heart-beats before the device counts as gone */
    uint8_t byRes[13];
} ZXR_REGISTER_ANSWER;

/* A preview the device opened; the handle the receiver gets takes
 * ZAN_SetRealDataCallBack, ZAN_SetStandardDataCallBack and ZAN_StopRealPlay. */
typedef struct {
    int32_t lChannel;
    uint8_t byStreamType;
    uint8_t byLinkMode;         /* 0 TCP, 1 UDP */
    uint8_t byReconnect;
    uint8_t byRes1;
    uint16_t wDevicePort;       /* the device's UDP port */
    uint8_t byValue16;
    uint8_t byValue17;
    uint32_t dwValue20;
    uint32_t dwKey;             /* identifies the stream's packets on a shared UDP link */
    uint8_t byRes2[12];
} ZXR_PUSH_PREVIEW_INFO;

/* A playback the device opened (by file: sFileName; by time: the channel and
 * the time words). */
typedef struct {
    uint32_t dwCommand;         /* 0x30101 by file, 0x30102 by time */
    int32_t lChannel;
    char sFileName[100];
    uint32_t dwTime[16];
    uint8_t byRes[16];
} ZXR_PUSH_PLAYBACK_INFO;

/* A picture the device offers for viewing. pData points into the request and
 * is valid during the call only. */
typedef struct {
    int32_t lUserID;
    uint32_t dwValue[4];
    int32_t lSessionIndex;
    uint16_t wValue;
    uint8_t byRes[2];
    uint32_t dwDataLen;
    char* pData;
} ZXR_PIC_VIEW_INFO;

/* Each receiver answers 0 to accept, anything else to refuse. */
typedef int (*ZXR_REGISTER_MESS_CALLBACK)(int32_t lUserID, void* pRegister /* ZXR_REGISTER_MESSAGE */,
                                          void* pAnswer /* ZXR_REGISTER_ANSWER, null at logout */, void* pUser);
typedef int (*ZXR_PUSH_SESSION_CALLBACK)(int32_t lUserID, int32_t lHandle, void* pInfo /* ZXR_PUSH_*_INFO */,
                                         void* pUser);
/* (user id, talk handle, channel, the request's further byte, user) */
typedef int (*ZXR_PUSH_VOICE_CALLBACK)(int32_t lUserID, int32_t lVoiceHandle, int32_t lChannel, int32_t lValue,
                                       void* pUser);
typedef int (*ZXR_PIC_VIEW_CALLBACK)(void* pInfo /* ZXR_PIC_VIEW_INFO */, void* pUser);

ZAN_API ZAN_BOOL ZAN_SetRegisterMessCallBack(ZXR_REGISTER_MESS_CALLBACK fCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetPushPreviewCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetPushPlayBackCallBack(ZXR_PUSH_SESSION_CALLBACK fCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetPushVoiceCallBack(ZXR_PUSH_VOICE_CALLBACK fCallBack, void* pUser);
ZAN_API ZAN_BOOL ZAN_SetPicViewCallBack(ZXR_PIC_VIEW_CALLBACK fCallBack, void* pUser);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ZXR_TIME) == 24, "ZXR_TIME is 24 bytes");
static_assert(sizeof(ZXR_REGISTER_MESSAGE) == 116, "ZXR_REGISTER_MESSAGE is 116 bytes");
static_assert(__builtin_offsetof(ZXR_REGISTER_MESSAGE, byLogon) == 100, "ZXR_REGISTER_MESSAGE layout");
static_assert(sizeof(ZXR_REGISTER_ANSWER) == 16, "ZXR_REGISTER_ANSWER is 16 bytes");
static_assert(sizeof(ZXR_PUSH_PREVIEW_INFO) == 32, "ZXR_PUSH_PREVIEW_INFO is 32 bytes");
static_assert(sizeof(ZXR_PUSH_PLAYBACK_INFO) == 188, "ZXR_PUSH_PLAYBACK_INFO is 188 bytes");
static_assert(sizeof(ZXR_IPADDR) == 144, "ZXR_IPADDR is 144 bytes");
static_assert(sizeof(ZXR_LOGIN_DEVICE_INFO) == 80, "ZXR_LOGIN_DEVICE_INFO is 80 bytes");
static_assert(__builtin_offsetof(ZXR_LOGIN_DEVICE_INFO, wDevType) == 62, "ZXR_LOGIN_DEVICE_INFO layout");
static_assert(__builtin_offsetof(ZXR_LOGIN_DEVICE_INFO, bySupport3) == 65, "ZXR_LOGIN_DEVICE_INFO layout");
/* 16 bytes with 4-byte pointers; 24 here. */
static_assert(sizeof(ZXR_PREVIEW_PARAM) == (sizeof(void*) == 8 ? 24 : 16), "ZXR_PREVIEW_PARAM layout");
static_assert(sizeof(ZXR_ALARMER_EX) == 376, "ZXR_ALARMER_EX is 376 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMER_EX, sSocketIP) == 232, "ZXR_ALARMER_EX layout");
static_assert(__builtin_offsetof(ZXR_ALARMER_EX, wSocketPort) == 362, "ZXR_ALARMER_EX layout");
static_assert(sizeof(ZXR_ALARMER) == 660, "ZXR_ALARMER is 660 bytes");
static_assert(__builtin_offsetof(ZXR_ALARMER, struAlarmerEx) == 268, "ZXR_ALARMER layout");
static_assert(sizeof(ZXR_SETUPALARM_PARAM) == 20, "ZXR_SETUPALARM_PARAM is 20 bytes");
static_assert(sizeof(PTZ_PROTOCOL_LIST) == 4016, "PTZ_PROTOCOL_LIST is 4016 bytes");
static_assert(sizeof(ZXR_CRUISE_RET) == 128, "ZXR_CRUISE_RET is 128 bytes");
static_assert(sizeof(ZXR_SMART_SEARCH_RESULT) == 64, "ZXR_SMART_SEARCH_RESULT is 64 bytes");
static_assert(sizeof(ZXR_WORK_STATE_ENTRY) == 892, "ZXR_WORK_STATE_ENTRY is 892 bytes");
static_assert(__builtin_offsetof(ZXR_DVR_WORK_STATE, struEntries) == 400, "ZXR_DVR_WORK_STATE layout");
static_assert(__builtin_offsetof(ZXR_DVR_WORK_STATE, byTableC) == 57488, "ZXR_DVR_WORK_STATE layout");
static_assert(__builtin_offsetof(ZXR_DVR_WORK_STATE, byFlag) == 57748, "ZXR_DVR_WORK_STATE layout");
static_assert(sizeof(ZXR_DVR_WORK_STATE) == 57760, "ZXR_DVR_WORK_STATE is 57760 bytes");
#else
_Static_assert(sizeof(ZXR_LOGIN_DEVICE_INFO) == 80, "ZXR_LOGIN_DEVICE_INFO is 80 bytes");
_Static_assert(sizeof(ZXR_ALARMER) == 660, "ZXR_ALARMER is 660 bytes");
_Static_assert(sizeof(ZXR_DVR_WORK_STATE) == 57760, "ZXR_DVR_WORK_STATE is 57760 bytes");
#endif

#endif /* ZANSDK_H */
