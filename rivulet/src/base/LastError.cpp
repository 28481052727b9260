/*
 * One function-local atomic, zero until first set, backs SetLastError and GetLastError.
 */
#include "LastError.h"

namespace rivulet {

std::atomic<int>& LastErrorStore()
{
    static std::atomic<int> store{0};
    return store;
}

}  // namespace rivulet
