#include "ConvertBatchParam.h"

#include "CfgBytes.h"
#include "globalctrl/GlobalCtrl.h"
#include "protocol/StatusConvertErrorCode.h"

namespace zcfg {

int ConvertCfgCondHostToNet(CFG_PARAM* p)
{
    uint8_t* out = p->struSendProBuf.pBuf;
    if (out == nullptr || p->pCondBuf == nullptr)
        return -1;
    switch (p->dwSdkCommand) {
    case 1147:
        // One u32 without a count word.
        if (p->dwCondBufSize < 4 || p->struSendProBuf.dwBufSize != 4)
            return -1;
        PutBe32(out, GetHost32(p->pCondBuf));
        return 0;
    default:
        return -1;
    }
}

int ConvertStatusList(uint32_t count, const uint8_t* statusWords, int32_t* list)
{
    if (statusWords == nullptr || list == nullptr)
        return -1;
    GlobalCtrl* global = GetGlobalCtrl();
    const uint32_t n = count == 0 ? 1 : count;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t error = 0;
        ConvertCommandStatusToErrorCode(GetBe32(statusWords + 4 * i), &error);
        global->SetLastError(error);
        list[i] = int32_t(error);
    }
    return 0;
}

} // namespace zcfg
