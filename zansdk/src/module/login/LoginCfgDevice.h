// The configuration entry points' view of a logged-in device: the user
// control's record of the login and the command link.
#pragma once

#include "../config/CfgParam.h"

zcfg::CfgDevice& GetLoginCfgDevice();
