// The two PTZ setup dialogs on the real bus: the requests they post carry
// the fields the configuration module reads; the replies that come back
// through the panel bring their tables up to date, while replies for
// another window, device, channel or tour change nothing.
#include "base/translatedbox.h"
#include "ptz_fixture.h"

#include "mainwindow/ptzfuncsetwidgetex.h"
#include "mainwindow/ptzfunctionsetwidget.h"
#include "mainwindow/ptzsetupcommon.h"
#include "base/widgets/elasticwnd.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace ptztest;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

QStringList Column(const QTableWidget* t, int column)
{
    QStringList out;
    for (int row = 0; row < t->rowCount(); ++row)
        out << (t->item(row, column) ? t->item(row, column)->text() : QStringLiteral("-"));
    return out;
}

QStringList Items(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

class PtzDialogs : public PtzFixture {
protected:
    void SetUp() override
    {
        PtzFixture::SetUp();
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            warnings << title + "|" + text;
        };
    }
    void TearDown() override
    {
        halvex3::BoxAnswers() = {};
        PtzFixture::TearDown();
    }
    void StorePresets(int32_t dev, int channel, const std::vector<PTZ_POINT>& points)
    {
        auto list = std::make_unique<PTZ_PRESET_LIST>();
        std::memset(list.get(), 0, sizeof *list);
        list->count = int32_t(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            list->points[i] = points[i];
        store->SetPtzPresetList(Key(dev, channel), *list);
    }
    void StoreTour(int32_t dev, int channel, int tour, const std::vector<PTZ_POINT>& points)
    {
        for (const PTZ_POINT& p : points) {
            PTZ_TOUR_POINT tp;
            std::memset(&tp, 0, sizeof tp);
            tp.wChannel = uint16_t(channel);
            tp.wTour = uint16_t(tour);
            tp.point = p;
            ASSERT_TRUE(store->AddPtzTourPoint(Key(dev, channel), &tp));
        }
    }
    // Opens the setup dialog for live pane `wnd` as the operator does.
    void OpenSetup(int wnd, int32_t dev, int channel)
    {
        ShowLive(wnd, dev, channel);
        Activate(wnd);
        panel->SetupButton()->click();
    }
    void ClickRow(QTableWidget* t, int row)
    {
        const QRect r = t->visualItemRect(t->item(row, 0));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
    }
    CMD_MSG Last(int code)
    {
        const auto all = ops.Posted(code);
        return all.empty() ? CMD_MSG{} : all.back();
    }

    QStringList warnings;
};

// ---- the key-2 dialog -----------------------------------------------------

TEST_F(PtzDialogs, FunctionSetRequestsCarryTheirFields)
{
    ASSERT_TRUE(Login(scriptedId));
    StorePresets(scriptedId, 1, {Point(3, "Gate", 4, 9), Point(7)});
    StoreTour(scriptedId, 1, 1, {Point(3), Point(7)});
    OpenSetup(4, scriptedId, 1);
    CPtzFunctionSetWidget* dlg = panel->FunctionSetDialog();
    const Ui::CPtzFunctionSetWidget& f = dlg->form();
    ASSERT_TRUE(dlg->isVisible());
    // Everything stored: both tables at once, nothing asked of the device.
    EXPECT_EQ(Column(f.m_tablePoint, 0), QStringList({"3", "7"}));
    EXPECT_EQ(Column(f.m_tablePoint, 1), QStringList({"Gate", "7"}));
    EXPECT_EQ(Column(f.m_tablePoint, 2), QStringList({"9", "0"}));
    EXPECT_EQ(Column(f.m_tablePoint, 3), QStringList({"4", "0"}));
    EXPECT_EQ(Items(f.m_cmbPointNum), QStringList({"3", "7"}));
    EXPECT_EQ(Column(f.m_tableTrace, 1), QStringList({"Gate", "7"}));
    EXPECT_TRUE(ops.Posted(252).empty());
    EXPECT_TRUE(ops.Posted(255).empty());
    // A preset number fits one byte.
    EXPECT_EQ(f.m_spinPoint->maximum(), 255);

    f.m_spinPoint->setValue(9);
    f.m_spinSpeed->setValue(6);
    f.m_spinTime->setValue(20);
    f.m_editName->setText("Door");
    f.m_btnAddPoint->click();
    f.m_editName->clear();
    f.m_btnDelPoint->click();
    f.m_spinTrace->setValue(2);
    f.m_cmbPointNum->setCurrentIndex(0);
    f.m_btnAddPoint_2->click();
    f.m_spinTrace->setValue(1);
    f.m_tableTrace->setCurrentCell(1, 0);
    f.m_btnDelPoint_2->click();
    f.m_btnClear->click();

    // code, payload words 0-9 as the module reads them, text.
    struct Row {
        int code;
        std::vector<int> words;
        const char* text;
    };
    const Row rows[] = {
        {253, {1, 6, 20, 0, 0, 0, scriptedId, 9, 0, 0}, "Door"},
        {254, {1, 0, 0, 0, 0, 0, scriptedId, 9, 0, 0}, "9"},
        {256, {1, 2, 3, 0, 0, 0, scriptedId, 0, 0, 0}, ""},
        {257, {1, 1, 7, 0, 0, 0, scriptedId, 0, 0, 0}, ""},
        {258, {1, 1, 0, 0, 0, 0, scriptedId, 0, 0, 0}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_EQ(ops.Posted(r.code).size(), 1u);
        const CMD_MSG m = Last(r.code);
        EXPECT_EQ(std::vector<int>(m.nPayload, m.nPayload + kPayloadCount), r.words);
        EXPECT_STREQ(m.szText1, r.text);
        EXPECT_EQ(m.nParkId, 4);
        EXPECT_EQ(m.nMsgKind, MSG_REQUEST);
    }

    // Names: 31 bytes of UTF-8 go, 32 are refused with a message; the
    // delete request cuts a long name at a character boundary.
    const QString fits = QString(15, QChar(0xE4)) + "a";  // 31 bytes
    const QString tooLong = QString(16, QChar(0xE4));     // 32 bytes
    f.m_editName->setText(tooLong);
    f.m_btnAddPoint->click();
    EXPECT_EQ(ops.Posted(253).size(), 1u);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], Text("Prompt") + "|" + Text("Tip.The preset name is too long!"));
    f.m_btnDelPoint->click();
    EXPECT_EQ(QString::fromUtf8(Last(254).szText1), QString(15, QChar(0xE4)));
    f.m_editName->setText(fits);
    f.m_btnAddPoint->click();
    ASSERT_EQ(ops.Posted(253).size(), 2u);
    EXPECT_EQ(QString::fromUtf8(Last(253).szText1), fits);

    // A pane that no longer plays live posts nothing.
    ShowLive(4, scriptedId, 1, 0);
    const size_t before = ops.CallsNamed("PostCommand").size();
    f.m_btnAddPoint->click();
    f.m_btnDelPoint->click();
    f.m_btnAddPoint_2->click();
    f.m_btnDelPoint_2->click();
    f.m_btnClear->click();
    EXPECT_EQ(ops.CallsNamed("PostCommand").size(), before);
}

TEST_F(PtzDialogs, FunctionSetTablesFollowTheReplies)
{
    ASSERT_TRUE(Login(scriptedId));
    // Nothing stored for channel 2: one 252 and one 255, and the device's
    // lists fill both tables (presets 3 "Gate" and 7, tour 1 of 3 and 7).
    // (The pane is made active without telling the panel, whose own preset
    // fetch would race the dialog's.)
    ShowLive(0, scriptedId, 2);
    registry->m_activeLiveWnd = 0;
    panel->SetupButton()->click();
    CPtzFunctionSetWidget* dlg = panel->FunctionSetDialog();
    const Ui::CPtzFunctionSetWidget& f = dlg->form();
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_EQ(f.m_tablePoint->rowCount(), 0);
    EXPECT_EQ(ops.Posted(252).size(), 1u);
    EXPECT_EQ(ops.Posted(255).size(), 1u);
    EXPECT_EQ(WaitReply(255, 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return f.m_tablePoint->rowCount() == 2 && f.m_tableTrace->rowCount() == 2; }));
    EXPECT_EQ(Column(f.m_tablePoint, 1), QStringList({"Gate", "7"}));
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"3", "7"}));

    // Setting preset 3 again updates its row: no second row or chooser item.
    f.m_spinPoint->setValue(3);
    f.m_editName->setText("Door");
    f.m_spinSpeed->setValue(2);
    f.m_spinTime->setValue(30);
    f.m_btnAddPoint->click();
    EXPECT_EQ(WaitReply(253, 1), 0);
    EXPECT_EQ(Column(f.m_tablePoint, 0), QStringList({"3", "7"}));
    EXPECT_EQ(Column(f.m_tablePoint, 1), QStringList({"Door", "7"}));
    EXPECT_EQ(Column(f.m_tablePoint, 2), QStringList({"30", "0"}));
    EXPECT_EQ(Column(f.m_tablePoint, 3), QStringList({"2", "0"}));
    EXPECT_EQ(Items(f.m_cmbPointNum), QStringList({"3", "7"}));

    // Two more points of preset 3, side by side after 7 ... then deleting
    // preset 3 removes its row, its chooser item and every tour row of it.
    f.m_cmbPointNum->setCurrentIndex(0);
    f.m_btnAddPoint_2->click();
    EXPECT_EQ(WaitReply(256, 1), 0);
    f.m_btnAddPoint_2->click();
    EXPECT_EQ(WaitReply(256, 2), 0);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"3", "7", "3", "3"}));
    // Rows added earlier keep the name they were shown with until the tour
    // is loaded again.
    EXPECT_EQ(Column(f.m_tableTrace, 1), QStringList({"Gate", "7", "Door", "Door"}));
    f.m_btnDelPoint->click();
    EXPECT_EQ(WaitReply(254, 1), 0);
    EXPECT_EQ(Column(f.m_tablePoint, 0), QStringList({"7"}));
    EXPECT_EQ(Items(f.m_cmbPointNum), QStringList({"7"}));
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"7"}));

    // Changing the tour number reloads from the store and posts nothing.
    const size_t posts = ops.CallsNamed("PostCommand").size();
    f.m_spinTrace->setValue(2);
    EXPECT_EQ(f.m_tableTrace->rowCount(), 0);
    f.m_spinTrace->setValue(1);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"7"}));
    EXPECT_EQ(ops.CallsNamed("PostCommand").size(), posts);
}

TEST_F(PtzDialogs, FunctionSetIgnoresRepliesForAnotherPaneCameraOrTour)
{
    StorePresets(scriptedId, 1, {Point(3, "Gate")});
    StoreTour(scriptedId, 1, 1, {Point(3)});
    OpenSetup(4, scriptedId, 1);
    const Ui::CPtzFunctionSetWidget& f = panel->FunctionSetDialog()->form();
    ASSERT_EQ(f.m_tablePoint->rowCount(), 1);
    ASSERT_EQ(f.m_tableTrace->rowCount(), 1);

    const auto request = [&](int code) {
        CMD_MSG q = ptzsetup::MakeRequest(code, 4, scriptedId, 1);
        q.nPayload[1] = 1;  // tour 1 (256-258); speed (253)
        q.nPayload[7] = 12;
        SetMsgText(q.szText1, "New");
        return q;
    };
    struct Row {
        const char* what;
        std::vector<int> codes;
        std::function<void(CMD_MSG& q, CMD_MSG& r)> change;
    };
    const Row rows[] = {
        {"other window", {253, 258}, [](CMD_MSG& q, CMD_MSG&) { q.nParkId = 5; }},
        {"other device", {253, 258}, [&](CMD_MSG& q, CMD_MSG&) { q.nPayload[kPayloadDevice] = domeId; }},
        {"other channel", {253, 258}, [](CMD_MSG& q, CMD_MSG&) { q.nPayload[kPayloadChannel] = 2; }},
        {"other tour", {258}, [](CMD_MSG& q, CMD_MSG&) { q.nPayload[1] = 2; }},
        {"failed", {253, 258}, [](CMD_MSG&, CMD_MSG& r) { r.nResult = -1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int code : row.codes) {
            CMD_MSG q = request(code), r = q;
            r.nMsgKind = MSG_REPLY;
            row.change(q, r);
            panel->FunctionSetDialog()->OnBusReply(&q, &r);
        }
        EXPECT_EQ(f.m_tablePoint->rowCount(), 1);
        EXPECT_EQ(f.m_tableTrace->rowCount(), 1);
    }
    // The matching replies do change the tables (the positive control).
    for (int code : {253, 258}) {
        CMD_MSG q = request(code), r = q;
        r.nMsgKind = MSG_REPLY;
        panel->FunctionSetDialog()->OnBusReply(&q, &r);
    }
    EXPECT_EQ(Column(f.m_tablePoint, 0), QStringList({"3", "12"}));
    EXPECT_EQ(f.m_tableTrace->rowCount(), 0);
}

TEST_F(PtzDialogs, FunctionSetTourPageRefusedForKeyOne)
{
    CPtzFunctionSetWidget* dlg = panel->FunctionSetDialog();
    const Ui::CPtzFunctionSetWidget& f = dlg->form();
    dlg->SetPtzChannel(0, scriptedId, 0);
    dlg->show();
    QTest::mouseClick(f.m_lbTour, Qt::LeftButton);
    EXPECT_TRUE(f.m_widgetPreset->isHidden());
    EXPECT_TRUE(f.m_lbTour->isChecked());
    // A key-1 device goes back to the preset page, and its tour page is
    // refused with both marks as they were.
    dlg->SetPtzChannel(0, oldId, 0);
    EXPECT_FALSE(f.m_widgetPreset->isHidden());
    EXPECT_TRUE(f.m_widgetTrace->isHidden());
    QTest::mouseClick(f.m_lbTour, Qt::LeftButton);
    EXPECT_TRUE(f.m_widgetTrace->isHidden());
    EXPECT_TRUE(f.m_lbPreset->isChecked());
    EXPECT_FALSE(f.m_lbTour->isChecked());
}

// ---- the dialog of the other plug-in keys -----------------------------------

#ifdef PTZ_HAVE_ZINSDK

TEST_F(PtzDialogs, KeySixDeletesOnlyTheLastTourPoint)
{
    ASSERT_TRUE(Login(domeId));
    StoreTour(domeId, 1, 1, {Point(1, "", 2, 3, 0), Point(2, "", 2, 3, 1), Point(3, "", 2, 3, 2)});
    OpenSetup(0, domeId, 1);
    CPtzFuncSetWidgetEx* dlg = panel->FunctionSetDialogEx();
    const Ui::CPtzFuncSetWidgetEx& f = dlg->form();
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_FALSE(f.m_tableTrace->isHidden());
    EXPECT_EQ(Column(f.m_tableTrace, 3), QStringList({"0", "1", "2"}));
    EXPECT_TRUE(ops.Posted(255).empty());

    ClickRow(f.m_tableTrace, 1);
    EXPECT_EQ(dlg->selectedPoint(), 1);
    EXPECT_EQ(f.m_spinPoint2->value(), 2);
    f.m_btnDelPoint_2->click();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0],
              Text("Prompt") + "|" + Text("Tip.Error,You can only delete the last point!"));
    EXPECT_TRUE(ops.Posted(257).empty());

    ClickRow(f.m_tableTrace, 2);
    f.m_btnDelPoint_2->click();
    ASSERT_EQ(ops.Posted(257).size(), 1u);
    const CMD_MSG del = Last(257);
    EXPECT_EQ(del.nPayload[1], 1);
    EXPECT_EQ(del.nPayload[2], 3);
    EXPECT_EQ(del.nPayload[9], 2);
    EXPECT_EQ(WaitReply(257, 1), 0);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"1", "2"}));
    EXPECT_EQ(dlg->selectedPoint(), 1);
    // The device was asked to delete point 3 (counted from 1) of tour 1.
    bool sawDelete = false;
    for (const devsim::Request& r : device->Requests())
        if (r.header.command == devsim::kCmdPtzControl && r.payload.size() == 12 && r.payload[7] == 33)
            sawDelete = r.payload[8] == 1 && r.payload[9] == 3;
    EXPECT_TRUE(sawDelete);
    // Now the last row: accepted without selecting a row.
    f.m_btnDelPoint_2->click();
    ASSERT_EQ(ops.Posted(257).size(), 2u);
    EXPECT_EQ(Last(257).nPayload[9], 1);
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(PtzDialogs, ExRequestsAndTourRows)
{
    ASSERT_TRUE(Login(domeId));
    StoreTour(domeId, 1, 1, {Point(4, "", 1, 1, 0), Point(5, "", 1, 1, 1)});
    OpenSetup(2, domeId, 1);
    CPtzFuncSetWidgetEx* dlg = panel->FunctionSetDialogEx();
    const Ui::CPtzFuncSetWidgetEx& f = dlg->form();
    EXPECT_EQ(f.m_spinPoint->maximum(), 255);
    EXPECT_EQ(f.m_spinPoint2->maximum(), 255);

    f.m_spinPoint->setValue(7);
    f.m_btnAddPoint->click();  // empty name: the number
    f.m_editName->setText("Gate");
    f.m_btnDelPoint->click();
    // Two quick adds before a reply both carry index 2.
    f.m_spinPoint2->setValue(6);
    f.m_editName_2->setText("9");
    f.m_editSpeed->setText("");
    f.m_btnAddPoint_2->click();
    f.m_btnAddPoint_2->click();
    f.m_btnClear->click();  // the device plug-in cannot clear a tour

    struct Row {
        int code;
        size_t count;
        std::vector<int> words;
        const char* text;
    };
    const Row rows[] = {
        {253, 1, {1, 5, 5, 0, 0, 0, domeId, 7, 0, 0}, "7"},
        {254, 1, {1, 0, 0, 0, 0, 0, domeId, 7, 0, 0}, "Gate"},
        {256, 2, {1, 1, 6, 0, 0, 0, domeId, 9, 1, 2}, ""},
        {258, 1, {1, 1, 0, 0, 0, 0, domeId, 0, 0, 0}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_EQ(ops.Posted(r.code).size(), r.count);
        for (const CMD_MSG& m : ops.Posted(r.code)) {
            EXPECT_EQ(std::vector<int>(m.nPayload, m.nPayload + kPayloadCount), r.words);
            EXPECT_STREQ(m.szText1, r.text);
            EXPECT_EQ(m.nParkId, 2);
        }
    }
    // The adds' rows come with their replies; the failed clear keeps them.
    EXPECT_EQ(WaitReply(256, 2), 0);
    EXPECT_NE(WaitReply(258, 1), 0);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"4", "5", "6", "6"}));
    EXPECT_EQ(Column(f.m_tableTrace, 1), QStringList({"1", "1", "9", "9"}));
    EXPECT_EQ(Column(f.m_tableTrace, 2), QStringList({"1", "1", "1", "1"}));
    EXPECT_EQ(Column(f.m_tableTrace, 3), QStringList({"0", "1", "2", "2"}));
    EXPECT_EQ(dlg->selectedPoint(), 2);
}

#endif

TEST_F(PtzDialogs, ExTableFollowsTheKeyAndTheShownTour)
{
    // Key 1: no speed field and no table; a tour point still posts speed
    // and stay time 1 unless typed, 0 for text that is no number.
    OpenSetup(1, oldId, 0);
    CPtzFuncSetWidgetEx* dlg = panel->FunctionSetDialogEx();
    const Ui::CPtzFuncSetWidgetEx& f = dlg->form();
    EXPECT_TRUE(f.m_tableTrace->isHidden());
    EXPECT_TRUE(f.m_editSpeed->isHidden());
    EXPECT_TRUE(ops.Posted(255).empty());
    f.m_btnAddPoint_2->click();
    f.m_editName_2->setText("soon");
    f.m_btnAddPoint_2->click();
    ASSERT_EQ(ops.Posted(256).size(), 2u);
    EXPECT_EQ(ops.Posted(256)[0].nPayload[7], 1);
    EXPECT_EQ(ops.Posted(256)[0].nPayload[8], 1);
    EXPECT_EQ(ops.Posted(256)[1].nPayload[7], 0);

    // A tour holds 64 points: the 65th is refused with a message.
    std::vector<PTZ_POINT> full;
    for (int i = 0; i < 64; ++i)
        full.push_back(Point(1 + i % 5, "", 1, 1, i));
    StoreTour(oldId, 0, 3, full);
    f.m_spinTrace->setValue(3);
    f.m_btnAddPoint_2->click();
    EXPECT_EQ(ops.Posted(256).size(), 2u);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], Text("Prompt") + "|" + Text("Tip.The tour is full!"));
    f.m_spinTrace->setValue(1);

    // Key 4 without stored tours: the table shows and one 255 goes out.
    StoreTour(fourId, 0, 2, {Point(8, "", 3, 4, 0)});
    OpenSetup(3, fourId, 1);
    EXPECT_FALSE(f.m_tableTrace->isHidden());
    EXPECT_EQ(ops.Posted(255).size(), 1u);

    // A reply for the tour no longer shown adds no row; the table shows the
    // new tour's stored points. Replies for another pane, device or channel,
    // and failed ones, change nothing either.
    StoreTour(fourId, 1, 2, {Point(8, "", 3, 4, 0)});
    CMD_MSG add = ptzsetup::MakeRequest(256, 3, fourId, 1);
    add.nPayload[1] = 1, add.nPayload[2] = 6, add.nPayload[7] = 2, add.nPayload[8] = 3, add.nPayload[9] = 0;
    f.m_spinTrace->setValue(2);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"8"}));
    struct Row {
        const char* what;
        std::function<void(CMD_MSG& q, CMD_MSG& r)> change;
    };
    const Row rows[] = {
        {"old tour", [](CMD_MSG&, CMD_MSG&) {}},
        {"other window", [](CMD_MSG& q, CMD_MSG&) { q.nPayload[1] = 2, q.nParkId = 4; }},
        {"other device", [&](CMD_MSG& q, CMD_MSG&) { q.nPayload[1] = 2, q.nPayload[kPayloadDevice] = oldId; }},
        {"other channel", [](CMD_MSG& q, CMD_MSG&) { q.nPayload[1] = 2, q.nPayload[kPayloadChannel] = 0; }},
        {"failed", [](CMD_MSG& q, CMD_MSG& r) { q.nPayload[1] = 2, r.nResult = -1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CMD_MSG a = add, r = add;
        r.nMsgKind = MSG_REPLY;
        row.change(a, r);
        dlg->OnBusReply(&a, &r);
        EXPECT_EQ(f.m_tableTrace->rowCount(), 1);
    }
    // The matching reply (tour 2) adds the row from the request.
    CMD_MSG a = add, r = add;
    a.nPayload[1] = 2;
    r.nMsgKind = MSG_REPLY;
    dlg->OnBusReply(&a, &r);
    EXPECT_EQ(Column(f.m_tableTrace, 0), QStringList({"8", "6"}));
    EXPECT_EQ(Column(f.m_tableTrace, 1), QStringList({"4", "2"}));
    EXPECT_EQ(Column(f.m_tableTrace, 2), QStringList({"3", "3"}));
    EXPECT_EQ(dlg->selectedPoint(), 0);
}

} // namespace
