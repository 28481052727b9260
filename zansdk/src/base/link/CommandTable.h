// The process-wide command-instance table and the link factory. A link id
// is row * 4096 + column (32 rows), -1 for none; callers act on a link only
// through the wrappers below, which look the object up by id.
#pragma once

#include <cstdint>

#include "link/CommandInterface.h"

inline constexpr int kCommandTableRows = 32;
inline constexpr int kCommandTableColumns = 4096;
inline constexpr int kCommandTableSize = kCommandTableRows * kCommandTableColumns;

// Creator registry: one slot per instance type. Slot 0 is the private
// protocol link, slot 1 the RTSP link; 2 and 3 stay empty.
enum CommandInstanceSlot : int {
    COMMAND_INSTANCE_VARN = 0,
    COMMAND_INSTANCE_RTSP = 1,
    COMMAND_INSTANCE_SLOTS = 4,
};
struct CommandInstanceCreator {
    ICommandInterface* (*create)();              // null on failure
    void (*release)(ICommandInterface* object);  // back to its pool
    int (*typeCheck)(ICommandInterface* object); // 0 when of this type, else -1
};
// Fills a slot (an RTSP link registers itself here). 0, or -1 for a bad slot
// or an incomplete creator.
int RegisterCommandInstanceCreator(int slot, const CommandInstanceCreator& creator);

// Private-protocol link for every command and link type, except stream
// commands over RTSP transports (link type 4 and above), which get the RTSP
// link. Error 76 when the chosen type has no creator.
ICommandInterface* CreateCommandInstance(const LinkParam* param);
int DestroyCommandInstance(ICommandInterface* object);

// Opens (or, for a device-opened socket, attaches) a link, starts its
// receive thread when a callback is given, and enters it in the table.
// The receive thread starts paused: call PauseCommandRecv(id, 1) when ready
// (it resumes on its own after 5 seconds). Error 46 when the table is full.
int OpenCommandConnection(LinkParam* param, RecvDataCallBack callback, void* user, uint32_t* id);
// Ends traffic and callbacks; the id stays valid until the close.
int StopCommandConnection(int id);
int CloseCommandConnection(int id);

// Test seam: when set, the wrappers below call `hook` with the id once they
// found its link and before they use it, so a test can hold a caller inside
// a link. Null outside tests (a single load per call).
using LinkUseHook = void (*)(int id);
void SetLinkUseHookForTest(LinkUseHook hook);

// Wrappers: error 17 for an id that names no link.
int PauseCommandRecv(int id, int resume);
int SetCommandConnectParam(int id, LinkParam* param);
int EnableCommandCallBack(int id, int flag);
int SendCommandWithRecv(int id, uint32_t command, SendBuffer* payload, CommandRecvParam* recv);
int SendCommandWithoutRecv(int id, uint32_t command, SendBuffer* payload);
int SendCommandContentWithRecv(int id, SendBuffer* content, CommandRecvParam* recv);
int SendCommandContentWithoutRecv(int id, SendBuffer* content, int timeoutMs);
// After SendCommandContentWithoutRecv failed for `content`: sends only what
// of it has not gone out (see ICommandInterface::RetryContentWithoutRecv).
int RetryCommandContentWithoutRecv(int id, SendBuffer* content, int timeoutMs);
int IncreaseCommandSocketBuffer(int id, int sendFactor, int recvFactor);
int DecreaseCommandSocketBuffer(int id, int sendDivisor, int recvDivisor);
int SetCommandRecvTimeOut(int id, int ms);
int AbandonCommandData(int id);

// Table primitives behind the open and close. EnterCommandInstance gives -1
// (nothing entered) when every row is full.
int EnterCommandInstance(ICommandInterface* object, uint32_t* id);
// Clears the entry and returns what it held (null when empty or invalid).
ICommandInterface* RemoveCommandInstance(int id);
// The object of a valid id, else null (no error set).
ICommandInterface* FindCommandInstance(int id);
