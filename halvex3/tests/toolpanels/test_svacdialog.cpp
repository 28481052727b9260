// The SVAC display settings dialog: the password edit takes letters and
// digits only, a window without a record opens on the first show type, OK
// stores the record of a live window (keeping its SVAC flag) and applies it,
// Cancel and the title-bar close store nothing; the playback half stores per
// window.
#include "toolpanelstest.h"

#include "playback/svacwndset.h"
#include "base/language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include <cstring>

namespace {

using toolpanels::PanelTest;

// TearDown clears the playback call hooks before the shared teardown, so hooks a test set, which
// capture that test's locals, never reach the next test.
class ToolPanelsSvac : public PanelTest {
protected:
    void TearDown() override
    {
        CSVACWndSet::SetPlaybackCalls({});
        PanelTest::TearDown();
    }

    // The record starts zeroed and strncpy copies at most the field size minus one, so the
    // password field always keeps a terminating zero. The record is written straight to the data
    // store, as if an earlier session had saved it.
    void StoreSvac(int32_t dev, int32_t ch, int showType, const char* password, bool roi, bool svac)
    {
        SVAC_CHANNEL_INFO info{};
        info.lDevId = dev;
        info.nChannel = ch;
        std::strncpy(info.szDecodePassword, password, sizeof info.szDecodePassword - 1);
        info.byShowRoiFrame = roi;
        info.nShowType = showType;
        info.bySvacSupported = svac;
        store->SetChannelSvacInfo(dev, ch, info);
    }
};

TEST_F(ToolPanelsSvac, PasswordEditTakesOnlyLettersAndDigits)
{
    CSVACWndSet dialog(false, nullptr);
    ASSERT_TRUE(wt::Show(dialog));
    QLineEdit* edit = dialog.form().m_edPassWord;
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    struct Case {
        QString typed, kept;
    };
    // Only ASCII letters and digits survive. In the third case the non-ASCII characters between
    // "p" and "1" are dropped, leaving "p1". The last case keeps nothing.
    const Case cases[] = {
        {"abcXYZ0189", "abcXYZ0189"},
        {"a-b c_d.e", "abcde"},
        {QString::fromUtf8("p\xc3\xa4\xc3\x9f\xe5\xaf\x86" "1"), "p1"},
        {"!@#$%^&*()", ""},
    };
    for (const Case& c : cases) {
        edit->clear();
        edit->setFocus();
        // One key event per character, carrying its text as a keyboard would.
        for (const QChar ch : c.typed)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        EXPECT_EQ(edit->text(), c.kept) << c.typed.toStdString();
    }
}

TEST_F(ToolPanelsSvac, WindowWithoutRecordOpensOnTheFirstShowType)
{
    // Slot 0 is live on device 4, channel 1, but no record is stored for that channel, so the
    // dialog falls back to its defaults.
    Live(0, 4, 1);  // live, but nothing stored for its channel
    registry->m_activeLiveWnd = 0;
    CSVACWndSet dialog(false, nullptr);
    QComboBox* combo = dialog.form().m_cmbShowType;
    // Item data is the stored show type, not the index. Type 0 is at index 0, type 2 at index 1
    // and type 3 at index 2.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), Text("SVAC.Just Enhance"));
    EXPECT_EQ(combo->itemData(0).toInt(), 0);
    EXPECT_EQ(combo->itemData(1).toInt(), 2);
    EXPECT_EQ(combo->itemData(2).toInt(), 3);
    EXPECT_FALSE(dialog.form().m_ckROI->isChecked());
    EXPECT_TRUE(dialog.form().m_edPassWord->text().isEmpty());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ToolPanelsSvac, OkOnALiveWindowStoresTheRecordKeepingTheSvacFlagAndApplies)
{
    Live(5, 12, 3);
    registry->m_activeLiveWnd = 5;
    StoreSvac(12, 3, 3, "old1", false, true);

    CSVACWndSet dialog(false, nullptr);
    ASSERT_TRUE(wt::Show(dialog));
    // The record's show type 3 is found through item data and selected as index 2.
    EXPECT_EQ(dialog.form().m_cmbShowType->currentIndex(), 2);  // prefilled from the record
    EXPECT_EQ(dialog.form().m_edPassWord->text(), "old1");
    dialog.form().m_cmbShowType->setCurrentIndex(1);
    dialog.form().m_ckROI->setChecked(true);
    dialog.form().m_edPassWord->setText("key42");
    wt::Click(dialog.form().m_btnOK, {10, 10});
    EXPECT_FALSE(dialog.isVisible());

    SVAC_CHANNEL_INFO back{};
    ASSERT_EQ(store->GetChannelSvacInfo(12, 3, &back), 0);
    EXPECT_EQ(back.lDevId, 12);
    EXPECT_EQ(back.nChannel, 3);
    // Index 1, picked above, is stored as show type 2 through its item data. bySvacSupported stays
    // 1 from the earlier record, though the dialog has no control for it.
    EXPECT_EQ(back.nShowType, 2);
    EXPECT_EQ(back.byShowRoiFrame, 1);
    EXPECT_STREQ(back.szDecodePassword, "key42");
    EXPECT_EQ(back.bySvacSupported, 1);

    // The channel is marked SVAC-capable, so OK posts exactly one REQ_RP_SVAC_SHOW. It carries the
    // show type in payload slot 1 and the password in szText1.
    const std::vector<CMD_MSG> sent = Posted(REQ_RP_SVAC_SHOW);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nPayload[kPayloadDevice], 12);
    EXPECT_EQ(sent[0].nPayload[kPayloadChannel], 3);
    EXPECT_EQ(sent[0].nPayload[1], 2);
    EXPECT_STREQ(sent[0].szText1, "key42");
}

TEST_F(ToolPanelsSvac, CancelTitleBarCloseAndAnIdleWindowStoreNothing)
{
    Live(1, 6, 0);
    registry->m_activeLiveWnd = 1;
    StoreSvac(6, 0, 0, "keep", false, true);

    // Each case must leave the original record as stored and post no command at all.
    const auto unchanged = [&] {
        SVAC_CHANNEL_INFO back{};
        ASSERT_EQ(store->GetChannelSvacInfo(6, 0, &back), 0);
        EXPECT_EQ(back.nShowType, 0);
        EXPECT_STREQ(back.szDecodePassword, "keep");
        EXPECT_EQ(back.byShowRoiFrame, 0);
        EXPECT_EQ(PostedCount(), 0);
    };
    {
        CSVACWndSet dialog(false, nullptr);
        ASSERT_TRUE(wt::Show(dialog));
        dialog.form().m_cmbShowType->setCurrentIndex(1);
        dialog.form().m_edPassWord->setText("other");
        wt::Click(dialog.form().m_btnCancel, {10, 10});
        EXPECT_FALSE(dialog.isVisible());
        unchanged();
    }
    {
        CSVACWndSet dialog(false, nullptr);
        ASSERT_TRUE(wt::Show(dialog));
        dialog.form().m_ckROI->setChecked(true);
        wt::Click(dialog.closeButton(), {10, 10});
        EXPECT_FALSE(dialog.isVisible());
        unchanged();
    }
    {
        // The window stopped showing video before OK.
        CSVACWndSet dialog(false, nullptr);
        // This case never shows the dialog. Idle(1) turns the active window non-live after
        // construction, and the OK slot is called directly.
        dialog.form().m_edPassWord->setText("other");
        Idle(1);
        dialog.on_m_btnOK_clicked();
        unchanged();
    }
}

TEST_F(ToolPanelsSvac, PasswordIsKeptToItsFieldWithItsTerminatingZero)
{
    Live(0, 2, 0);
    registry->m_activeLiveWnd = 0;
    StoreSvac(2, 0, 0, "", false, false);
    CSVACWndSet dialog(false, nullptr);
    // 300 characters are offered, but the edit keeps only kMaxPasswordBytes of them.
    dialog.form().m_edPassWord->setText(QString(300, QLatin1Char('k')));
    EXPECT_EQ(dialog.form().m_edPassWord->text().size(), CSVACWndSet::kMaxPasswordBytes);
    dialog.on_m_btnOK_clicked();
    SVAC_CHANNEL_INFO back{};
    ASSERT_EQ(store->GetChannelSvacInfo(2, 0, &back), 0);
    // The stored password is 255 bytes long inside its field, so the terminating zero fits.
    EXPECT_EQ(strnlen(back.szDecodePassword, sizeof back.szDecodePassword), 255u);
    // The record is stored even though the channel is not SVAC-capable, but no command is posted
    // for it.
    EXPECT_EQ(PostedCount(), 0);  // not an SVAC channel: stored, nothing applied
}

TEST_F(ToolPanelsSvac, PlaybackWindowWhileSyncPlayHasTwoTypesAndStoresPerWindow)
{
    std::vector<std::pair<int, int>> applied;
    CSVACWndSet::PlaybackCalls calls;
    // The hooks report sync play and record each (window, type) that would be applied, so no real
    // playback is needed.
    calls.isSyncPlay = [] { return true; };
    calls.applySvacSetting = [&](int window, int type) { applied.emplace_back(window, type); };
    CSVACWndSet::SetPlaybackCalls(calls);

    // Window 2 is the second half of a two-window pair with window 1.
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* main = registry->GetPlaybackWndInfo(1);
        CPlayWndInfo* half = registry->GetPlaybackWndInfo(2);
        // Both slots are in state 2, each points to the other as partner, and bPrimary marks
        // window 1 as the main half.
        main->nState = half->nState = 2;
        main->pPartner = half;
        half->pPartner = main;
        main->bPrimary = 1;
        half->bPrimary = 0;
    }
    registry->m_activePlaybackWnd = 2;
    PLAYBACK_SVAC_INFO stored{};
    stored.nWord1 = -1;
    stored.nShowType = 3;
    std::strcpy(stored.szDecodePassword, "pw");
    CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(2, stored);

    // The playback dialog offers two show types. Neither matches the stored type 3, so nothing is
    // selected and currentIndex is -1.
    CSVACWndSet dialog(true, nullptr);
    EXPECT_EQ(dialog.form().m_cmbShowType->count(), 2);
    EXPECT_EQ(dialog.form().m_cmbShowType->currentIndex(), -1);
    EXPECT_EQ(dialog.form().m_edPassWord->text(), "pw");
    dialog.on_m_btnOK_clicked();

    // OK with nothing selected stores show type 0 and the unchanged password for both halves of
    // the pair.
    for (int window : {2, 1}) {
        PLAYBACK_SVAC_INFO back{};
        ASSERT_EQ(CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(window, &back), 0) << window;
        EXPECT_EQ(back.nShowType, 0);
        EXPECT_STREQ(back.szDecodePassword, "pw");
    }
    // The apply hook runs once, for the primary window 1 with type 0, not for window 2, which is
    // active.
    EXPECT_EQ(applied, (std::vector<std::pair<int, int>>{{1, 0}}));
}

} // namespace
