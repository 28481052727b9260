/*
 * Four 32-bit tree-node fields; the assert pins the size at 16 bytes.
 */
#pragma once

#include <cstdint>

struct TREE_NODE_INFO {
    int32_t nLevel;
    int32_t lDevID;
    int32_t nIndex;
    int32_t nKind;
};
static_assert(sizeof(TREE_NODE_INFO) == 16);
