/*
 * Each function forwards to the process's global settings object from GetGlobalCtrl. The getters
 * read into a zeroed local, so a getter that writes nothing yields 0.
 */
#include "link/LinkEnv.h"

#include "globalctrl/GlobalCtrl.h"

void LinkSetLastError(uint32_t error) { GetGlobalCtrl()->SetLastError(error); }

uint32_t LinkGetLastError()
{
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    return error;
}

uint32_t LinkConnectTime()
{
    uint32_t ms = 0;
    GetGlobalCtrl()->GetConnectTime(&ms, nullptr);
    return ms;
}

uint32_t LinkRecvTimeOut() { return GetGlobalCtrl()->GetRecvTimeOut(); }

bool LinkIsLan()
{
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    return environment == 0;
}

void LinkRefreshLocalAddress() { GetGlobalCtrl()->GetLocalIP(); }

void LinkClientAddress(linkwire::ClientAddress* out)
{
    *out = {};
    GlobalCtrl* g = GetGlobalCtrl();
    g->GetBindIPv4(&out->ipv4);
    g->GetBindIPv6(out->ipv6);
    g->GetBindMac(out->mac);
}

// Binding counts as enabled only when IsBindEnabled returns 0; any other value returns false
// without touching out. IPv6 uses the 16 raw bytes. Every other family goes through the IPv4
// string form. Both give port 0.
bool LinkBindAddress(int family, LUX_ADDR_T* out)
{
    GlobalCtrl* g = GetGlobalCtrl();
    if (g->IsBindEnabled() != 0)
        return false;
    if (family == LUX_AF_INET6) {
        uint8_t ipv6[16] = {};
        g->GetBindIPv6(ipv6);
        return LUX_MakeAddrByIPv6(ipv6, 0, out) == 0;
    }
    char text[16] = {};
    g->GetBindIPString(text);
    return LUX_MakeAddrByString(LUX_AF_INET, text, 0, out) == 0;
}
