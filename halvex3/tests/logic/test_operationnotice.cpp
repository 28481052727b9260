// The operation notices the pages put into the notice lists.
#include "logic/operationnotice.h"

#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstring>
#include <vector>

namespace {

// Drains the GUI inbox in order; a return of 0 from TakeFirstGuiMessage means a message was taken.
std::vector<CMD_MSG> TakeInbox()
{
    std::vector<CMD_MSG> out;
    CMD_MSG m;
    while (CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&m) == 0)
        out.push_back(m);
    return out;
}

} // namespace

TEST(OperationNotice, StampedAndCutAtACharacterBoundary)
{
    // Empties the inbox first so notices left by earlier tests are not counted here.
    TakeInbox();
    // Each U+00E9 is two UTF-8 bytes; 127 of them make 254 bytes, and a further whole character
    // would not fit beside the terminator, so the cut falls there.
    const QString longText = QString(200, QChar(0x00E9));  // 400 bytes of UTF-8
    struct Case {
        QString text;
        int64_t when;
        QString stored;
    } cases[] = {
        {"Add device,Ip:10.0.0.1", 1700000000, "Add device,Ip:10.0.0.1"},
        {longText, 1700000001, QString(127, QChar(0x00E9))},  // 254 bytes and the terminator
    };
    for (const Case& c : cases) {
        halvex3::PostOperationNotice(c.text, c.when);
        const auto got = TakeInbox();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].nCmdCode, NTF_ALARM_TEXT);
        EXPECT_EQ(got[0].nMsgKind, MSG_NOTIFY);
        EXPECT_EQ(got[0].nPayload[1], ALARM_CLASS_OPERATION);
        // The time is compared as a 32-bit value, the width of the payload field.
        EXPECT_EQ(got[0].nPayload[7], int32_t(c.when));
        EXPECT_EQ(QString::fromUtf8(got[0].szText1), c.stored);
    }

    // No time given: the current one.
    const int64_t before = QDateTime::currentSecsSinceEpoch();
    // The clock is read before and after the call, so the stamp must fall between them even across
    // a second boundary.
    halvex3::PostOperationNotice("Edit user");
    const int64_t after = QDateTime::currentSecsSinceEpoch();
    const auto got = TakeInbox();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].nPayload[7], int32_t(before));
    EXPECT_LE(got[0].nPayload[7], int32_t(after));
}
