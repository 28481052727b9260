// The compile-time check of record layouts: fields outside a record, fields
// over one another (also over a size word), and mask words shared by bits.
#include <gtest/gtest.h>

#include "CfgLayout.h"

using namespace zcfg;

namespace {

constexpr FieldOp kGood[] = {Copy(4, 4, 4), Swap32(8, 8), Bits(12, 12, 0, 12, 1), Bits(12, 24, 12, 20, 1)};
constexpr FieldOp kPastWire[] = {Copy(4, 4, 13)};
constexpr FieldOp kPastZxr[] = {Addr(4, 4, 0)};
constexpr FieldOp kOverlapWire[] = {Copy(4, 4, 4), Swap16(6, 8)};
constexpr FieldOp kOverlapZxr[] = {Copy(4, 4, 4), Copy(8, 6, 2)};
constexpr FieldOp kOverSizeWord[] = {Copy(2, 4, 2)};
constexpr FieldOp kSharedBits[] = {Bits(4, 4, 0, 12, 1), Bits(4, 16, 11, 4, 1)};
constexpr FieldOp kEntry[] = {Copy(0, 0, 2), Swap16(2, 2)};
constexpr FieldOp kRepeatTooLong[] = {Repeat(4, 4, 5, 4, 4, kEntry)};
constexpr FieldOp kRepeatFits[] = {Repeat(4, 4, 2, 4, 4, kEntry)};

constexpr Layout L(const FieldOp* ops, uint32_t n, WireHeader header = WireHeader::Long)
{
    return {0, 16, 64, header, true, 6, 17, true, Serves::Both, ops, n};
}
template <size_t N>
constexpr Layout L(const FieldOp (&ops)[N], WireHeader header = WireHeader::Long)
{
    return L(ops, N, header);
}

static_assert(ValidLayout(L(kGood)));
static_assert(!ValidLayout(L(kPastWire)));
static_assert(!ValidLayout(L(kPastZxr)));
static_assert(!ValidLayout(L(kOverlapWire)));
static_assert(!ValidLayout(L(kOverlapZxr)));
static_assert(!ValidLayout(L(kOverSizeWord)));
static_assert(ValidLayout(L(kOverSizeWord, WireHeader::None)));   // no wire size word to overlap
static_assert(!ValidLayout(L(kSharedBits)));
static_assert(!ValidLayout(L(kRepeatTooLong)));
static_assert(ValidLayout(L(kRepeatFits)));

} // namespace

TEST(Layout, CompileTimeCheckCatchesMisplacedFields)
{
    // The checks above run while compiling; the same function at run time
    // gives the same answers.
    EXPECT_TRUE(ValidLayout(L(kGood)));
    EXPECT_FALSE(ValidLayout(L(kOverlapWire)));
    EXPECT_FALSE(ValidLayout(L(kSharedBits)));
}
