// The whole portable runtime.
#pragma once

#include "lux_types.h"
#include "lux_init.h"
#include "lux_lock.h"
#include "lux_thread.h"
#include "lux_time.h"
#include "lux_file.h"
#include "lux_dynlib.h"
#include "lux_sysinfo.h"
#include "lux_text.h"
#include "lux_msgq.h"
#include "lux_addr.h"
#include "lux_socket.h"
#include "lux_threadpool.h"
#include "lux_asyncio.h"
