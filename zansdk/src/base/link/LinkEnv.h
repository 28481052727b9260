// What the links read from the SDK's global settings: the calling thread's
// last error, time-outs, network environment, the local bind address and
// the client address that request headers carry. One small seam, so the
// link code does not depend on how the settings are kept.
#pragma once

#include <cstdint>

#include "link/ProtocolWire.h"
#include "lux_addr.h"

void LinkSetLastError(uint32_t error);
uint32_t LinkGetLastError();

uint32_t LinkConnectTime();     // ms
uint32_t LinkRecvTimeOut();     // ms
bool LinkIsLan();               // network environment 0

// Re-reads the local adapters (rate-limited by the settings' owner).
void LinkRefreshLocalAddress();
// The selected local adapter as the request headers carry it.
void LinkClientAddress(linkwire::ClientAddress* out);
// When binding is enabled, the local address to bind for a device of the
// given family (port 0); false when binding is off.
bool LinkBindAddress(int family, LUX_ADDR_T* out);
