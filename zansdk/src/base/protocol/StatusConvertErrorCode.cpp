/*
 * Turns device reply statuses into SDK error codes by scanning a table of inclusive ranges.
 */
#include "protocol/StatusConvertErrorCode.h"

namespace {

struct StatusRow {
    uint32_t first;
    uint32_t last;
    uint32_t error;   // kKeepStatus: the status itself
};

constexpr uint32_t kKeepStatus = 0xFFFFFFFFu;

// Statuses 39 and 100 are steps of the login exchange, not failures.
constexpr StatusRow kRows[] = {
    {1, 1, 0},     {3, 3, 1},     {4, 4, 2},     {5, 5, 13},    {6, 6, 6},
    {7, 7, 4},     {8, 8, 15},    {9, 10, 16},   {11, 11, 20},  {12, 12, 19},
    {13, 13, 23},  {14, 14, 11},  {15, 15, 18},  {16, 16, 22},  {17, 17, 14},
    {18, 18, 5},   {22, 22, 48},  {23, 23, 49},  {30, 30, 47},  {31, 31, 52},
    {32, 32, 28},  {33, 33, 29},  {34, 35, 55},  {36, 36, 56},  {37, 37, 54},
    {38, 38, 57},  {39, 39, 0},   {42, 42, 90},  {43, 43, 59},  {44, 44, 60},
    {45, 45, 61},  {46, 46, 62},  {47, 47, 63},  {48, 48, 78},  {49, 49, 79},
    {50, 50, 80},  {51, 51, 81},  {52, 52, 82},  {53, 53, 83},  {54, 54, 86},
    {57, 57, 91},  {60, 60, 92},  {61, 61, 93},  {62, 62, 94},  {63, 63, 95},
    {64, 64, 87},  {67, 67, 99},  {100, 100, 0},
    {150, 198, kKeepStatus},   {200, 399, kKeepStatus},   {800, 802, kKeepStatus},
    {901, 912, kKeepStatus},   {951, 951, kKeepStatus},   {1201, 1216, kKeepStatus},
};

} // namespace

CommandStatusError MapCommandStatus(uint32_t status)
{
    // The rows are sorted and do not overlap, so the first match is the only one. For example, 10
    // falls in 9-10 and gives 16, 250 keeps 250, and 2 matches nothing.
    for (const StatusRow& row : kRows) {
        if (status >= row.first && status <= row.last)
            return {row.error == kKeepStatus ? status : row.error, true};
    }
    // ConvertCommandStatusToErrorCode turns known = false into -1, while still storing
    // kUnknownStatusError.
    return {kUnknownStatusError, false};
}

int ConvertCommandStatusToErrorCode(uint32_t status, uint32_t* error)
{
    const CommandStatusError mapped = MapCommandStatus(status);
    if (error != nullptr)
        *error = mapped.error;
    return mapped.known ? 0 : -1;
}
