// The record attached to every item of the device-tree models; its address
// travels in item role 33 (Qt::UserRole + 1) as a 64-bit integer.
#pragma once

#include <cstdint>

struct TREE_NODE_INFO {
    int32_t nLevel;  // 0 root, 1 device, 2 leaf (channel or alarm input)
    int32_t lDevID;  // device identifier (devices and leaves)
    int32_t nIndex;  // zero-based channel or alarm-input number (leaves)
    int32_t nKind;   // root: 1 decoder, 0 encoder; leaf: 1 video channel, 0 alarm input
};
static_assert(sizeof(TREE_NODE_INFO) == 16, "TREE_NODE_INFO is four 32-bit fields");
