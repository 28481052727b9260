// The catalogue rows. Field lists are written "key:type" joined by ';' in
// the order in which Encode writes them. Types: u8 u16 u32 s8 s16 (numbers),
// cN (text of N bytes), u64 (64-bit, signed decimal text), t64 (64-bit that
// travels as its low 32 bits), f32 (32 flags as a bit mask), f256 (256 flags
// as a digit text), =Text (a fixed value). Modifiers: '!' response attribute
// written signed, '~' written but not read, '=N' initial value, '*N' the
// piece repeated N times under one key.
#include "catalogue.h"

namespace farwire {

// Turns one spec written in the grammar above into a FieldDef list. OperationDefs calls it twice
// per row, once for the request spec and once for the response spec, and only on the first call.
std::vector<FieldDef> ParseFieldList(const char* spec);

namespace {

// Response list for every row flagged RO: a single 4-byte text field keyed useless. Requests that
// carry nothing else (rows 1, 2 and 31 to 33) spell the same list inline and set kUselessOnly as
// their request flags.
constexpr const char* kResult = "useless:c4";

// One catalogue line as written in the source: an operation id, then a class name, a flag mask and
// a field spec for each side. OperationDefs turns each Row into an OperationDef. All strings are
// literals or constexpr pointers to literals, so the bare pointers stay valid for the whole run.
struct Row {
    // Key that FindOperationDef matches. If two rows shared an id, only the earlier one could ever
    // be found. Ids need not be contiguous or ascending: 15, 16, 18, 19, 73 and 116 have no row,
    // and 111 comes before 109 and 108.
    uint32_t id;
    // Request class name, copied as the first member of the request part of the OperationDef.
    const char* requestClass;
    // Bit mask combined from the catalogue.h flag constants, such as kGet | kQueryConfig on rows
    // 12 and 24. It is copied unchanged.
    uint32_t requestFlags;
    // Request field spec. It is empty only on rows 49, 86, 90 and 92, whose request flags are RAW,
    // and on row 93, whose request flag is kRawRecords.
    const char* requestFields;
    // Response class name. Two rows may name the same class: rows 78 and 79 both name
    // CQXCUPointResponse.
    const char* responseClass;
    // Response flag mask, for example kGroupList | LEN on row 48 or RO | LEN on row 83.
    uint32_t responseFlags;
    // Response field spec. It is empty on rows flagged RAW, kGroupList or kPointRecords, and on
    // the four DDNS rows, whose responses are the classes in ddns_messages.cpp.
    const char* responseFields;
};

// Field lists shared by several rows.
constexpr const char* kGrant =
    "id:c32;reserved:u32;diskspace:u8;diskfailed:u8;clientid:u32;level:u8;ptzRight:u8;ptzChannel:f256;"
    "configRight:u8;configChannel:f256;alarmRight:u8;alarmChannel:f256;statusRight:u8;videoRight:u8;videoChannel:f256";
// Alarm record sent by rows 62 and 68, both answered with kResult: three one-byte numbers, three
// u32 values, a 32-byte id, then a 256-byte message text.
constexpr const char* kAlarm = "type:u8;status:u8;channelno:u8;alarmLevel:u32;alarmTime:u32;devtype:u32;id:c32;message:c256";
// Device status report shared by rows 64 and 69: two one-byte numbers, then a 32-byte text id.
constexpr const char* kDevStatus = "status:u8;errorreason:u8;id:c32";
// Response list for rows 65, 75, 78, 79, 80, 94 and 124. level carries '!', so it is written as a
// signed response attribute. The list ends with the same 4-byte useless text as kResult.
constexpr const char* kClientLevel = "clientname:c64;level:u8!;useless:c4";
// Response for rows 52 and 84. Row 85 spells the identical list inline. Row 20 has the same four
// keys in another order, and order is write order, so it cannot share this constant.
constexpr const char* kPlayback = "session:u32;prot:u8!;url:c256;token:u32!";
// Request for rows 81 and 82. Row 74 repeats the same four pieces inline.
constexpr const char* kQuerySetting = "clientid:u32;channelno:u8;cameraid:c32;devid:c32";
// Response for rows 81 and 82, both flagged LEN. It has four one-byte values, each marked '!' and
// so written signed.
constexpr const char* kSettingRsp = "rate:u8!;quality:u8!;size:u8!;stream:u8!";
// Request for rows 80 and 83. The four settings appear as stream, size, quality, rate, the reverse
// of the order kSettingRsp uses for its replies.
constexpr const char* kDevSet = "clientid:u32;channelno:u8;stream:u8;size:u8;quality:u8;rate:u8;cameraid:c32;devid:c32";
// Request for rows 89 and 91, both answered with kResult.
constexpr const char* kMatrixStop = "clientid:u32;session:u32;matrixId:u32";
// Request for rows 95 and 96. It differs from kMatrixStop only in its middle piece: a 32-flag bit
// mask named output in place of a u32 session.
constexpr const char* kMatrixClose = "clientid:u32;output:f32;matrixId:u32";
// Request for rows 122 and 123. Row 122's response echoes the same five keys, with the four
// numbers marked '!' and a trailing useless text added.
constexpr const char* kMatrixConfig = "id:c32;srcpid:u32;srccid:u32;dstpid:u32;dstcid:u32";
// Record search request for rows 51 and 72. Both answer with a RAW response and an empty response
// spec.
constexpr const char* kRecordQuery = "id:u32;begintime:u32;endtime:u32;cameraid:c32;source:u8;type:u8;cardinfo:c32";
// Request for rows 99 and 101. Row 99 replies with kResult, while row 101 echoes cameraid.
constexpr const char* kStopTalk = "cameraid:c32;session:u32";

// Short aliases for catalogue.h flags that many rows repeat, used with RAW and LEN below. They
// only shorten the table and add no flags of their own.
constexpr uint32_t RO = kResultOnly;
constexpr uint32_t RAW = kRawBody;
constexpr uint32_t LEN = kLenient;

// One Row per operation. Order matters only if two rows share an id, because lookup scans from the
// front. Specs follow the header grammar. Row 98's audiobit:u32!=8 is a u32 written signed that
// starts at 8. Row 111's alarmTime:t64*5 is five 64-bit values under one key, each travelling as
// its low 32 bits. Row 4's trailing useless:c4~ is written but not read. Row 200's
// msgtype:=LoginRequest is a fixed value.
const Row kRows[] = {
    // --- ids 1 to 59 ---
    {1, "CQXLoginFunServerRequest", kUselessOnly, "useless:c4", "CQXLoginFunServerResponse", 0, "sessionkey:u32;heartbeat:u32;useless:c4"},
    {2, "CQXLogoutFunServerRequest", kUselessOnly, "useless:c4", "CQXLogoutFunServerResponse", RO, kResult},
    {3, "CQXHeartBeatRequest", 0, "expires:u32;capability:u32;session:u32;count:u32", "CQXHeartBeatResponse", 0, "expires:u32;time:u32;useless:c4"},
    {4, "CQXAddCameraRequest", 0, "cameraid:c32;devip:c64;devport:u16;devtype:u32;username:c64;userpsw:c64;streamtype:u32;prot:u32;keyframe:u32;url:c256;token:u32;useless:c4~",
     "CQXAddCameraResponse", 0, "url:c256;cameraSessionId:u32;useless:c4"},
    {5, "CQXDeleteCameraRequest", 0, "cameraSessionId:u32;useless:c4", "CQXDeleteCameraResponse", RO, kResult},
    {6, "CQXSuspendCameraRequest", 0, "cameraSessionId:u32;useless:c4", "CQXSuspendCameraResponse", RO, kResult},
    {7, "CQXResumeCameraRequest", 0, "cameraSessionId:u32;useless:c4", "CQXResumeCameraResponse", RO, kResult},
    {8, "CQXAddClientRequest", 0, "clientport:u16;clienttype:u32;prot:u32;token:u32;cameraSessionId:u32;clientname:c64;clientip:c64;clientid:u32;useless:c4",
     "CQXAddClientResponse", 0, "clientSessionId:u32;token:u32"},
    {9, "CQXDeleteClientRequest", 0, "clientSessionId:u32;useless:c4", "CQXDeleteClientResponse", RO, kResult},
    {10, "CQXSuspendClientRequest", 0, "clientSessionId:u32;useless:c4", "CQXSuspendClientResponse", RO, kResult},
    {11, "CQXResumeClientRequest", 0, "clientSessionId:u32;useless:c4", "CQXResumeClientResponse", RO, kResult},
    {12, "CQXGetMtsConfigRequest", kGet | kQueryConfig, "configtype:u32;useless:c4", "CQXGetMtsConfigResponse", 0, "stream:c2048"},
    {13, "CQXSetMtsConfigRequest", 0, "configtype:u32;useless:c4", "CQXSetMtsConfigResponse", RO, kResult},
    {14, "CQXStartRecordRequest", 0, "id:u32;token:u32;policy:u32;policyValue:u32;rectype:u32;recmode:u32;audioenable:u32;protocol:u32;type:u32;cameraid:c32;model:c16;provider:c8;alarmTime:u32;preRecTime:u32;url:c256",
     "CQXStartRecordResponse", 0, "id:u32;type:u32;cameraid:c32;alarmTime:u32"},
    {17, "CQXStopRecordRequest", 0, "id:u32;type:u32;cameraid:c32;alarmTime:u32", "CQXStopRecordResponse", RO, kResult},
    {20, "CQXStartPlaybackRequest", 0, "token:u32;id:u32;ssId:u32;handle:u32;source:u8;diskid:c32;cameraid:c32;filename:c64",
     "CQXStartPlaybackResponse", 0, "url:c256;prot:u8!;session:u32;token:u32"},
    {21, "CQXDeleteRecordRequest", 0, "id:u32;ssId:u32;handle:u32;diskid:c256;filename:c256;useless:c4",
     "CQXDeleteRecordResponse", 0, "id:u32;ssId:u32!;handle:u32!;diskid:c256;filename:c256"},
    {22, "CQXAddDiskConfigRequest", 0, "type:u32;readblock:u32;writeblock:u32;port:u16;prot:u32;diskid:c32;root:c128;ip:c64;useless:c4",
     "CQXAddDiskConfigResponse", RO, kResult},
    {23, "CQXDeleteDiskConfigRequest", 0, "diskid:c32;useless:c4", "CQXDeleteDiskConfigResponse", RO, kResult},
    {24, "CQXGetSsConfigRequest", kGet | kQueryConfig, "configtype:u32;useless:c4", "CQXGetSsConfigResponse", 0, "stream:c2048"},
    {25, "CQXSetSsConfigRequest", 0, "configtype:u32;useless:c4", "CQXSetSsConfigResponse", RO, kResult},
    {26, "CQXChangePasswordRequest", 0, "oldpassword:c64;newpassword:c64;useless:c4", "CQXChangePasswordResponse", RO, kResult},
    {27, "CQXChangeSessionKeyRequest", 0, "oldsession:u32;newsession:u32;useless:c4", "CQXChangeSessionKeyResponse", RO, kResult},
    {28, "CQXTimeSyncRequest", 0, "year:u32;month:u32;day:u32;hour:u32;MINUTE:u32;second:u32;ntsserver:c128;useless:c4", "CQXTimeSyncResponse", RO, kResult},
    {29, "CQXMessageSubscribeRequest", 0, "type:u32;port:u16;ip:c64;useless:c4", "CQXMessageSubscribeResponse", RO, kResult},
    {30, "CQXMessageNotifyRequest", kMsgNotify, "msgtype:u32;size:u32", "CQXMessageNotifyResponse", RO, kResult},
    {31, "CQXRebootServerRequest", kUselessOnly, "useless:c4", "CQXRebootServerResponse", RO, kResult},
    {32, "CQXSuspendServerRequest", kUselessOnly, "useless:c4", "CQXSuspendServerResponse", RO, kResult},
    {33, "CQXResumeServerRequest", kUselessOnly, "useless:c4", "CQXResumeServerResponse", RO, kResult},
    {34, "CQXStartDeviceSessionRequest", 0, "devsession:u32;prot:u32;audioenable:u32;devvideoport:u16;devaudioport:u16;ssrc:u32;encryptalg:u32;devid:c32;devip:c64;encryptkey:c32;useless:c4",
     "CQXStartDeviceSessionResponse", 0, "mtsport:u16!;devsession:u32;mtsip:c16;devid:c32"},
    {35, "CQXStopDeviceSessionRequest", 0, "devsession:u32;useless:c4", "CQXStopDeviceSessionResponse", RO, kResult},
    {36, "CQXStartClientSessionRequest", 0, "clientsession:u32;prot:u32;devsessionid:u32;audioenable:u32;clientvideoport:u16;clientaudioport:u16;ssrc:u32;encryptalg:u32;clientid:c32;clientip:c64;encryptkey:c32;useless:c4",
     "CQXStartClientSessionResponse", 0, "mtsport:u16!;clientsession:u32;devsession:u32;mtsip:c16;useless:c4"},
    {37, "CQXStopClientSessionRequest", 0, "clientsession:u32;devsession:u32;useless:c4", "CQXStopClientSessionResponse", RO, kResult},
    {38, "CQXRegisterToBlsRequest", 0, "type:u32;id:u32;capability:u32;session:u32", "CQXRegisterToBlsResponse", 0, "expires:u32!;time:u32;domianID:c32"},
    {39, "CQXUnregisterFromBlsRequest", 0, "useless:c4", "CQXUnregisterFromBlsResponse", 0, "time:u32"},
    {40, "CQXCUSessionPrepareRequest", 0, "id:u32;username:c64", "CQXCUSessionPrepareResponse", 0, "session:u32"},
    {41, "CQXCULoginRequest", 0, "id:u32;username:c64;password:c64", "CQXCULoginResponse", 0, "sessionkey:c16;time:u32!;id:u32;expires:u32;addr:c64"},
    {42, "CQXCULogoutRequest", 0, "id:u32", "CQXCULogoutResponse", RO, kResult},
    {43, "CQXCUHeartBeatRequest", 0, "id:u32;expires:u32", "CQXCUHeartBeatResponse", 0, "unit:u32;time:u32;expires:u32"},
    {44, "CQXCUGetFileRequest", kGet | kQueryFile, "id:u32;type:u32;filename:c256;useless:c4~", "CQXCUGetFileResponse", RAW, ""},
    {45, "CQXCUVideoRequest", 0, "cameraid:c32;type:u32;streamtype:u32;msg1:c256", "CQXCUVideoResponse", 0,
     "ip:c64;port:s16!;rate:s16!;type:s16!;stum:s8!;protocol:u32!;stumport:s16!;model:s16!;manufacturer:s16!;session:u32;token:u32;url:c256;username:c64;password:c64"},
    {46, "CQXCUChangePasswordRequest", 0, "unitId:u32;newpassword:c64;oldpassword:c64", "CQXCUChangePasswordResponse", RO, kResult},
    {47, "CQXCUMessageRequest", 0, "code:s16;fromtype:u8;totype:u8;param1:u32;param2:u32;msg2:c256;msg1:c256", "CQXCUMessageResponse", RO, kResult},
    {48, "CQXCUGetUsergroupRequest", kGet | kQueryFields, "id:u32", "CQXCUGetUsergroupResponse", kGroupList | LEN, ""},
    {49, "CQXCUUploadMonitorRequest", RAW, "", "CQXCUUploadMonitorResponse", RO, kResult},
    {50, "CQXCUStopVideoRequest", 0, "session:u32;useless:c4", "CQXCUStopVideoResponse", RO, kResult},
    {51, "CQXCUQueryRecordRequest", 0, kRecordQuery, "CQXCUQueryRecordResponse", RAW, ""},
    {52, "CQXCUStartPlayBackRequest", 0, "id:u32;source:u8;ssId:u32;handle:u32;diskid:c32;cameraid:c32;filename:c64", "CQXCUStartPlayBackResponse", 0, kPlayback},
    {53, "CQXCUStopPlayBackRequest", 0, "session:u32;useless:c4", "CQXCUStopPlayBackResponse", RO, kResult},
    {54, "CQXAddDvrRequest", 0, "port:u32;streamtype:u32;model:c16;ip:c64;username:c64;userpsw:c64;provider:c8;id:c32;devtype:u32;serianum:c32;useless:c4",
     "CQXAddDvrResponse", 0, "session:u32"},
    {55, "CQXDeleteDvrRequest", 0, "id:u32", "CQXDeleteDvrResponse", RO, kResult},
    {56, "CQXSuspendDvrRequest", 0, "id:u32", "CQXSuspendDvrResponse", RO, kResult},
    {57, "CQXResumeDvrRequest", 0, "id:u32", "CQXResumeDvrResponse", RO, kResult},
    {58, "CQXDeleteDMSClientRequest", 0, "session:u32;clientid:u32", "CQXDeleteDMSClientResponse", RO, kResult},
    {59, "CQXAddDMSClientRequest", 0, "token:u32;clientid:u32;clientname:c64", "CQXAddDMSClientResponse", 0,
     "ip:c64;devip:c64;port:u16!;prot:u8!;session:u32;devport:u16!;clientid:u32;token:u32"},
    // --- ids 60 to 124 ---
    {60, "CQXCancelGrantRequest", 0, "session:u32;clientid:u32;cameraid:c32", "CQXCancelGrantResponse", RO, kResult},
    {61, "CQXGrantClientRequest", 0, kGrant, "CQXGrantClientResponse", 0, "session:u32;useless:c4"},
    {62, "CQXCUAlarmRequest", 0, kAlarm, "CQXCUAlarmResponse", RO, kResult},
    {63, "CQXCUGetDeviceStatusRequest", 0, "type:u32;id:c32", "CQXCUGetDeviceStatusResponse", 0, "status:u8!"},
    {64, "CQXCUDeviceStatusRequest", 0, kDevStatus, "CQXCUDeviceStatusResponse", RO, kResult},
    {65, "CQXCUPtzRequest", 0, "direct:u8;step:u8;clientid:u32;channelno:u8;id:c32", "CQXCUPtzResponse", 0, kClientLevel},
    {66, "CQXCUConnectToDMSRequest", 0, "clientid:u32;token:u32", "CQXCUConnectToDMSResponse", 0, "session:u32"},
    {67, "CQXCUDeviceGrantRequest", 0, kGrant, "CQXCUDeviceGrantResponse", 0, "session:u32;port:u16!;token:u32;ip:c64;devip:c64;devport:u32"},
    {68, "CQXAlarmRequest", 0, kAlarm, "CQXAlarmResponse", RO, kResult},
    {69, "CQXDeviceStatusRequest", 0, kDevStatus, "CQXDeviceStatusResponse", RO, kResult},
    {70, "CQXPtzRequest", 0, "direct:u8;step:u8;id:c32", "CQXPtzResponse", RO, kResult},
    {71, "CQXStopPlaybackRequest", 0, "session:u32", "CQXStopPlaybackResponse", RO, kResult},
    {72, "CQXQueryRecordRequest", 0, kRecordQuery, "CQXQueryRecordResponse", RAW, ""},
    {74, "CQXCUQueryPointRequest", 0, "clientid:u32;channelno:u8;cameraid:c32;devid:c32", "CQXCUQueryPointResponse", kPointRecords | LEN, ""},
    {75, "CQXCUCameraOperationRequest", 0, "clientid:u32;operation:u8;id:c32;cameraid:c32;channelno:u8;type:u8", "CQXCUCameraOperationResponse", 0, kClientLevel},
    {76, "CQXCULoadCruiseRequest", 0, "clientid:u32;channelno:u8;devid:c32;cameraid:c32", "CQXCULoadCruiseResponse", kFormXml, "xml:c7168"},
    {77, "CQXCUSaveCruiseRequest", 0, "clientid:u32;channelno:u8;devid:c32;xml:c7168;cameraid:c32", "CQXCUSaveCruiseResponse", RO, kResult},
    {78, "CQXCUPointRequest", kUrlQuestion, "channelno:u8;type:u8;point:u8;clientid:u32;devid:c32;filename:c32", "CQXCUPointResponse", 0, kClientLevel},
    {79, "CQXPointRequest", kUrlQuestion, "channelno:u8;type:u8;point:u8;clientid:u32;devid:c32;filename:c64", "CQXCUPointResponse", 0, kClientLevel},
    {80, "CQXCUDeviceSetRequest", 0, kDevSet, "CQXCUDeviceSetResponse", LEN, kClientLevel},
    {81, "CQXCUQueryDeviceSettingRequest", 0, kQuerySetting, "CQXCUQueryDeviceSettingResponse", LEN, kSettingRsp},
    {82, "CQXQueryDeviceSettingRequest", 0, kQuerySetting, "CQXQueryDeviceSettingResponse", LEN, kSettingRsp},
    {83, "CQXDeviceSetRequest", 0, kDevSet, "CQXDeviceSetResponse", RO | LEN, kResult},
    {84, "CQXCUTimePlayRequest", 0, "id:u32;source:u8;cameraid:c32;endtime:u32;begintime:u32", "CQXCUTimePlayResponse", 0, kPlayback},
    {85, "CQXTimePlayRequest", 0, "id:u32;source:u8;cameraid:c32;endtime:u32;token:u32;begintime:u32", "CQXTimePlayResponse", 0, "session:u32;prot:u8!;url:c256;token:u32"},
    {86, "CQXCUSaveDataRequest", RAW, "", "CQXCUSaveDataResponse", RO, kResult},
    {87, "CQXCULoadDataRequest", 0, "clientid:u32;filename:c256", "CQXCULoadDataResponse", RAW, ""},
    {88, "CQXCUCancelGrantRequest", 0, "session:u32", "CQXCUCancelGrantResponse", RO, kResult},
    {89, "CQXCUMatrixStopRequest", 0, kMatrixStop, "CQXCUMatrixStopResponse", RO, kResult},
    {90, "CQXCUMatrixStartRequest", RAW, "", "CQXCUMatrixStartResponse", 0, "session:u32"},
    {91, "CQXMatrixStopRequest", 0, kMatrixStop, "CQXMatrixStopResponse", RO, kResult},
    {92, "CQXMatrixStartRequest", RAW, "", "CQXMatrixStartResponse", 0, "session:u32"},
    {93, "CQXDdnsConfigNotifyRequest", kRawRecords, "", "CQXDdnsConfigNotifyResponse", RO, kResult},
    {94, "CQXCUSitRequest", 0, "clientid:u32;pointX:u32;pointY:u32;pointZ:u32;channelno:u8;devid:c32;cameraid:c32", "CQXCUSitResponse", 0, kClientLevel},
    {95, "CQXCUMatrixCloseRequest", 0, kMatrixClose, "CQXCUMatrixStopResponse", RO, kResult},
    {96, "CQXMatrixCloseRequest", 0, kMatrixClose, "CQXMatrixCloseResponse", RO, kResult},
    {97, "CQXCUQueryFileRequest", kUrlQuestion, "id:u32", "CQXCUQueryFileResponse", LEN, "lanUrl:c256;wanUrl:c256"},
    {98, "CQXCUStartTalkRequest", 0, "cameraid:c32;autiotype:u32", "CQXCUStartTalkResponse", 0,
     "token:u32;autiotype:u32!;session:u32;url:c256;audiobit:u32!=8;auSampleRate:u32=8000"},
    {99, "CQXCUStopTalkRequest", 0, kStopTalk, "CQXCUStopTalkResponse", RO, kResult},
    {100, "CQXStartTalkRequest", 0, "cameraid:c32;devport:u32;devip:c64;username:c64;userpsw:c64;autiotype:u32", "CQXStartTalkResponse", 0,
     "token:u32;session:u32;autiotype:u32!;cameraid:c32;url:c256;audiobit:u32!=8;auSampleRate:u32=8000"},
    {101, "CQXStopTalkRequest", 0, kStopTalk, "CQXStopTalkResponse", 0, "cameraid:c32;useless:c4"},
    {102, "CQXSnapRequest", 0, "cameraid:c32;snapType:u32=1;snapStorePath:c256;snapPixel:u32;provider:c8;mtsIp:c64;mtsPort:u32;devtype:u32;devip:c64;devport:u16;username:c64;userpsw:c64",
     "CQXSnapResponse", RAW, ""},
    {103, "CQXStartSnapTaskRequest", 0, "cameraid:c32;snapStorePath:c256;reserved:u32;begintime:u32;endtime:u32;interval:u32;snapPixel:u32;provider:c8;mtsIp:c64;mtsPort:u32;devtype:u32;devip:c64;devport:u16;username:c64;userpsw:c64",
     "CQXStartSnapTaskResponse", RO, kResult},
    {104, "CQXQueryRecordPlanRequest", 0, "cameraid:c32;type:u32=1", "CQXQueryRecordPlanResponse", RAW, ""},
    {105, "CQXAddRecordPlanRequest", 0, "id:u32;cameraid:c32;devip:c64;devport:u16;devtype:u32;username:c64;userpsw:c64;rectype:u32;policy:u32;policyValue:u32;provider:c8;model:c16;mtsIp:c64;mtsPort:u32;begintime:u32",
     "CQXAddRecordPlanResponse", RO, kResult},
    {106, "CQXCUPtzArrangeRequest", 0, "clientid:u32;channelno:u8;command:u32;timelen:u32;id:c32", "CQXCUPtzArrangeResponse", 0, "level:u8!;clientname:c64"},
    {107, "CQXCUPtzNotifyRequest", 0, "msgtype:u32;level:u8;channelno:u8;id:c32;clientname:c64", "CQXCUPtzNotifyResponse", RO, kResult},
    {110, "CQXDomainPlayRequest", 0, "id:u32;cameraid:c32;devtype:u32;url:c256;token:u32", "CQXDomainPlayResponse", 0, "session:u32;url:c256;token:u32;prot:u8!"},
    {111, "CQXFunRecordFileNotifyRequest", 0,
     "isPreSSRecord:u32;recordDBID:u64;planId:u32;cameraid:c32;rectype:u32;recmode:u32;begintime:t64;endtime:t64;handle:u32;filename:c256;ssId:u32;diskid:c32;fileLength:u32;alarmTime:t64*5",
     "CQXFunRecordFileNotifyResponse", 0, "isPreSSRecord:u32!;recordDBID:u64;useless:c4"},
    {109, "CQXCUQueryAlarmRequest", 0, "userId:u32;devid:c32;channelno:u32;startTime:u32;endtime:u32;alarmLevel:u32;source:u8;devtype:u8;type:u8", "CQXCUQueryAlarmResponse", RAW, ""},
    {108, "CQXCUAlarmUpdateRequest", 0, "channelno:u8;devid:c32;type:u8;status:u8;alarmLevel:u32;alarmTime:u32;userId:u32;username:c64;confirmTime:u32;message:c1024",
     "CQXCUAlarmUpdateResponse", RO, kResult},
    {112, "CQXDeviceRecordStatusRequest", 0, "devid:c32", "CQXDeviceRecordStatusResponse", RAW, ""},
    {113, "CQXAddAutoRegCameraRequest", 0, "cameraid:c32;devtype:u32;devip:c64;devport:u32;username:c64;userpsw:c64;streamtype:u32;protocol:u32;keyframe:u32",
     "CQXAddAutoRegCameraResponse", 0, "ip:c64;port:u32!;time:u32"},
    {114, "CQXCUQueryRecordByAlarmRequest", 0, "id:u32;alarmTime:u32;planId:u32", "CQXCUQueryRecordByAlarmResponse", RAW, ""},
    {115, "CQXCUControlOutRequest", 0, "id:c32;channelno:u32;clientid:u32;command:u32", "CQXCUControlOutResponse", 0, "clientname:c64;level:u32!;useless:c4"},
    {117, "CQXCameraRecordStatusRequest", 0, "status:u32;id:u32;rectype:u32;cameraid:c32", "CQXCameraRecordStatusResponse", 0, "id:u32;type:u32;cameraid:c32"},
    {118, "CQXContinueRecordRequest", kTrailingAmp, "id:u32;alarmTime:u32;continueTime:u32;cameraid:c32", "CQXContinueRecordResponse", RO, kResult},
    {119, "CQXCUDecodeRequest", 0, "type:u32;streamtype:u32=1;cameraid:c32;decodeId:c32;window:u32;configtype:u32", "CQXCUDecodeResponse", RO, kResult},
    {120, "CQXSmsRequest", 0, "smsType:u8=1;type:u8;channelno:u8;devname:c64;phone:c256;linkchannel:u8;devid:c32", "CQXSmsResponse", RO, kResult},
    {121, "CQXCaptureRequest", 0, "planId:u32;cameraid:c32", "CQXCaptureResponse", RAW, ""},
    {122, "CQXCUMatrixConfigRequest", 0, kMatrixConfig, "CQXCUMatrixConfigResponse", 0, "id:c32;srcpid:u32!;srccid:u32!;dstpid:u32!;dstcid:u32!;useless:c4"},
    {123, "CQXMatrixConfigRequest", 0, kMatrixConfig, "CQXMatrixConfigResponse", RO, kResult},
    {124, "CQXCUPtzTransComRequest", 0, "clientid:u32;channelno:u8;id:c32;transdata:c32", "CQXCUPtzTransComResponse", 0, kClientLevel},
    // --- DDNS requests; their responses are classes of their own ---
    {200, "Cu2DDNS_LoginReq", kTrailingAmp, "msgtype:=LoginRequest;userId:c64;username:c64;userpsw:c64", "Cu2DDNS_LoginRsp", 0, ""},
    {201, "Cu2DDNS_HBReq", kTrailingAmp, "msgtype:=HeartBeat;heartbeat:=Request", "Cu2DDNS_HBRsp", 0, ""},
    {202, "Cu2DDNS_QueryDeviceByIDReq", kTrailingAmp, "msgtype:=QueryRequestByID;devid:c64", "Cu2DDNS_QueryDeviceByIDRsp", 0, ""},
    {203, "Cu2DDNS_QueryDeviceReq", kTrailingAmp, "msgtype:=QueryRequestByType;code:u32", "Cu2DDNS_QueryDeviceRsp", 0, ""},
};

} // namespace

// Builds the parsed catalogue on the first call. Function-local static initialisation runs the
// lambda once, even when callers race, and every later call returns the same vector. Entries keep
// kRows order, so an index is not an id: row 111 sits before 109 and 108.
const std::vector<OperationDef>& OperationDefs()
{
    static const std::vector<OperationDef> defs = [] {
        std::vector<OperationDef> out;
        // Each Row yields exactly one OperationDef, so the vector has one entry per kRows line,
        // with no sorting and no merging of duplicate ids.
        for (const Row& row : kRows) {
            OperationDef def;
            def.id = row.id;
            // Request and response specs are parsed separately. A shared constant such as kGrant
            // is parsed again for every row that uses it, so each OperationDef owns its own
            // FieldDef vectors.
            def.request = {row.requestClass, row.requestFlags, ParseFieldList(row.requestFields)};
            def.response = {row.responseClass, row.responseFlags, ParseFieldList(row.responseFields)};
            // Moving def hands its FieldDef vectors to out instead of copying them.
            out.push_back(std::move(def));
        }
        return out;
    }();
    // The vector is const and never changes after construction, so references and pointers into it
    // stay valid for the rest of the run.
    return defs;
}

// Linear scan of every entry in kRows order. It returns a pointer into the static vector, or
// nullptr for an id with no row, such as 15 or 116.
const OperationDef* FindOperationDef(uint32_t id)
{
    for (const OperationDef& def : OperationDefs())
        if (def.id == id)
            return &def;
    return nullptr;
}

} // namespace farwire
