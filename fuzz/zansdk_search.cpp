// The follow-up packets of a search link as its receive callback gets them
// ([u32 length][u32 type][u32 count][items], big-endian), for every command
// kind, each stored item then converted into the caller's record.
//
// Byte 0 picks the kind, byte 1 the caller's record length among the
// kind's forms; the rest is a run of units [u16 length][bytes], each handed
// to the callback as one packet. Items must never be stored or read past
// the result buffer, whatever the counts and lengths say.
#include <cstdint>
#include <cstring>
#include <vector>

#include "query/NetSearch.h"

namespace {

struct Choice {
    uint32_t command;
    int type;
    uint32_t lengths[2];
};

const Choice kChoices[] = {
    {0x30100, 0, {152, 152}},     {0x30D06, 0, {40, 40}},         {0x30D21, 0, {40, 40}},
    {0x90413, 0, {456, 456}},     {0x111040, 0, {188, 188}},      {0x1110C1, 0, {64, 64}},
    {0x1110F0, 0, {128, 128}},    {0x111148, 0, {132, 132}},      {0x111158, 0, {128, 128}},
    {0x115004, 0, {156, 156}},    {0x11500A, 0, {6196, 6196}},    {0x11500B, 0, {6196, 6196}},
    {0x116003, 0, {196, 196}},    {0x30E00, 1, {100, 12072}},     {0x111000, 1, {312, 12072}},
    {0x111001, 1, {12072, 12072}}, {0x111002, 1, {12072, 12072}}, {0x111003, 1, {12060, 12060}},
    {0x11500C, 1, {448, 448}},    {0x11501F, 1, {128, 128}},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const Choice& choice = kChoices[data[0] % (sizeof kChoices / sizeof kChoices[0])];
    const uint32_t length = choice.lengths[data[1] & 1];
    const SearchKind* kind = FindSearchKind(choice.type, choice.command);
    if (kind == nullptr)
        __builtin_trap();
    CNetSearchBase* session = choice.type == 0 ? static_cast<CNetSearchBase*>(new CNetSearchFile())
                                               : static_cast<CNetSearchBase*>(new CNetSearchLog());
    std::vector<uint8_t> condition(kind->conditionArea, 0);
    if (session->SetSearchParam(0, 0, kind, condition.data(), uint32_t(condition.size())) != 0 ||
        session->InitSearch() != 0)
        __builtin_trap();
    std::vector<uint8_t> record(length);
    size_t at = 2;
    while (at + 2 <= size) {
        const size_t unit = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const size_t n = unit < size - at ? unit : size - at;
        // A copy of exactly the unit's bytes, so a read past them is caught.
        std::vector<char> packet(data + at, data + at + n);
        at += n;
        CNetSearchBase::OnSearchData(session, packet.data(), uint32_t(packet.size()), 0);
        while (session->HasStoredItem()) {
            int status = 0;
            if (session->GetNextInfo(record.data(), length, &status) != 0 || status != kSearchItemCopied)
                __builtin_trap();
        }
    }
    session->Stop();
    session->Fini();
    delete session;
    return 0;
}
