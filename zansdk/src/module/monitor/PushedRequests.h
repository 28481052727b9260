// The dispatcher of pushed requests: what a device behind a NAT sends on a
// connection it opened to a push server (its logon, and the connections of
// the sessions it carries for the client). The listen engine hands every
// pushed request here; plain alarm messages go to the message dispatcher.
#pragma once

#include <cstdint>

#include "lux_addr.h"

// `data` holds the 20-byte push header and its content; `socket` belongs to
// the dispatcher from here on: it answers on it and closes it (a session
// that keeps the connection works on a copy of its own), except after an
// accepted logon, whose heart link takes the socket over.
void DispatchPushedRequest(LUX_ADDR_T* peer, char* data, uint32_t length, int socket);
