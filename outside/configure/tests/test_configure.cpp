// The component through its five entries only: its page reads the counts at
// each refresh, reads a record into editable hex and writes the edited one.
#include "configure.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QSpinBox>

#include <cstring>
#include <vector>

namespace {

// Holds what the callbacks last saw: every read's type and channel in order, the bytes of the last
// write, and the user value. A non-zero result makes every read fail with it.
struct Seen {
    std::vector<int> getTypes;
    std::vector<int> getChannels;
    std::vector<uint8_t> written;
    int setType = -1;
    void* user = nullptr;
    int result = 0;
};
Seen g_seen;

// For type 0 it fills counts 16, 2, 1 and 4 into the little-endian slots the page reads. Other
// types get only their first two bytes, 0x10 and 0x20, and the rest stays as the page zeroed it.
int Get(int type, int channel, int, void* buffer, void* user, int)
{
    g_seen.getTypes.push_back(type);
    g_seen.getChannels.push_back(channel);
    g_seen.user = user;
    if (g_seen.result != 0)
        return g_seen.result;
    auto* b = static_cast<uint8_t*>(buffer);
    if (type == 0) {
        std::memset(b, 0, 24);
        b[0] = 16;
        b[4] = 2;
        b[8] = 1;
        b[12] = 4;
    } else {
        b[0] = 0x10;
        b[1] = 0x20;
    }
    return 0;
}

int Set(int type, int, void* buffer, void* user, int)
{
    g_seen.setType = type;
    g_seen.user = user;
    const auto* b = static_cast<const uint8_t*>(buffer);
    // Copies 108 bytes, the size of type 22, which is the only type this test writes.
    g_seen.written.assign(b, b + 108);
    return 0;
}

TEST(Configure, PageReadsShowsAndWritesThroughTheCallbacks)
{
    halvex::test::TempDir tmp;
    halvex::test::WriteFile(tmp.file("lang.ini"), "[Info]\nLanguage=X\n[String]\nConfigure.Read=Lesen\n");
    EXPECT_TRUE(Configure_Language(QString::fromStdString(tmp.file("lang.ini"))));
    QWidget host;
    host.resize(500, 400);
    // No page exists yet, so Refresh fails before any callback runs.
    EXPECT_FALSE(Configure_Refresh());  // no page yet
    ASSERT_TRUE(Configure_Init(&host));
    int marker = 0;
    ASSERT_TRUE(Configure_SetCallbackFunc(reinterpret_cast<void*>(&Get), reinterpret_cast<void*>(&Set),
                                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&marker))));

    ASSERT_TRUE(Configure_Refresh());
    EXPECT_EQ(g_seen.getTypes, std::vector<int>{0});
    EXPECT_EQ(g_seen.user, &marker);
    auto* counts = host.findChild<QLabel*>("counts");
    ASSERT_NE(counts, nullptr);
    // 16 is the channel count Get put at offset 0.
    EXPECT_TRUE(counts->text().contains("16")) << counts->text().toStdString();

    QRect rect(10, 20, 300, 200);
    EXPECT_TRUE(Configure_MoveWindow(&rect, true));
    auto* page = host.findChild<QWidget*>("ConfigurePage");
    ASSERT_NE(page, nullptr);
    // The page takes the rectangle's 300 by 200 size. Its 10, 20 offset is not checked.
    EXPECT_EQ(page->size(), QSize(300, 200));
    EXPECT_FALSE(page->isHidden());

    auto* read = host.findChild<QPushButton*>("read");
    // Configure.Read from the language file replaced the English label.
    EXPECT_EQ(read->text(), "Lesen");
    host.findChild<QSpinBox*>("type")->setValue(22);
    host.findChild<QSpinBox*>("channel")->setValue(3);
    read->click();
    EXPECT_EQ(g_seen.getTypes.back(), 22);
    EXPECT_EQ(g_seen.getChannels.back(), 3);
    // 108 is RecordSize(22), shown in the size label.
    EXPECT_EQ(host.findChild<QLabel*>("size")->text(), "108");
    auto* hex = host.findChild<QPlainTextEdit*>("hex");
    EXPECT_TRUE(hex->toPlainText().startsWith("10 20 00"));

    // One byte edited: exactly that byte changes in what is written.
    hex->setPlainText(hex->toPlainText().replace(0, 2, "ff"));
    // "10" became "ff", so byte 0 goes out as 0xFF and the following bytes are unchanged.
    host.findChild<QPushButton*>("write")->click();
    EXPECT_EQ(g_seen.setType, 22);
    ASSERT_EQ(g_seen.written.size(), 108u);
    EXPECT_EQ(g_seen.written[0], 0xFF);
    EXPECT_EQ(g_seen.written[1], 0x20);
    EXPECT_EQ(g_seen.written[2], 0x00);

    // Malformed hex is not written; a failed read keeps the record shown.
    g_seen.setType = -1;
    // Two non-hex characters fail the size checks, so Set never runs and setType stays -1.
    hex->setPlainText("zz");
    host.findChild<QPushButton*>("write")->click();
    EXPECT_EQ(g_seen.setType, -1);
    g_seen.result = -1;
    // With result -1 the type 0 read fails, so Refresh reports false.
    EXPECT_FALSE(Configure_Refresh());
    EXPECT_TRUE(Configure_MoveWindow(&rect, false));
    EXPECT_TRUE(page->isHidden());
}

} // namespace
