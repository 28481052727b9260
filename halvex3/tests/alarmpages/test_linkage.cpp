// The business container, the alarm-source list with its add dialog and the
// alarm-linkage page, offscreen with real clicks on the device tree; the
// written alarmlink.xml is checked with xmllint, a RELAX NG schema and
// python3's minidom.
#include "alarmpages_fixture.h"

#include "alarm/alarmlinkagepage.h"
#include "alarm/alarmsourcelist.h"
#include "business/busmanagepage.h"
#include "business/tvwallpage.h"
#include "data/alarmlinkconfig.h"
#include "data/devicetreemodel.h"
#include "base/widgets/elasticwnd.h"
#include "base/widgets/myctrllist.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace alarmtest;

// Stands for the map editor page: only the leave check the container calls,
// onShowWaringMesaage.
class CEMapEditStubPage : public QWidget {
    Q_OBJECT
public:
    explicit CEMapEditStubPage(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("CEMapEditPage"));
    }

    // Marks the map settings as edited since the last save or prompt.
    void SetChanged(bool changed) { m_changed = changed; }
    bool IsChanged() const { return m_changed; }
    // What a save does; the test counts the calls.
    void SetSaveHook(std::function<void()> save) { m_save = std::move(save); }

public slots:
    // With unsaved changes: asks whether to save now and saves on "OK";
    // either way the change mark is cleared. Without changes: nothing.
    void onShowWaringMesaage()
    {
        if (!m_changed)
            return;
        if (halvex3::AskKeys(this, "System.Prompt", "Tip.The map setting has changed,do you want to save now?") &&
            m_save)
            m_save();
        m_changed = false;
    }

private:
    bool m_changed = false;
    std::function<void()> m_save;
};

namespace {

QModelIndex FindEntry(CDeviceTreeModelBase* model, int level, int dev, int channel, const QModelIndex& parent = {})
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        const TREE_NODE_INFO* n = model->NodeInfo(model->itemFromIndex(i));
        if (n && n->nLevel == level && n->lDevID == dev && (level != 2 || n->nIndex == channel))
            return i;
        const QModelIndex below = FindEntry(model, level, dev, channel, i);
        if (below.isValid())
            return below;
    }
    return {};
}

QStringList Column(QTableWidget* t, int column)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, column) ? t->item(r, column)->text() : QString());
    return out;
}

} // namespace

class LinkageTest : public AlarmPagesTest {
protected:
    void SetUp() override
    {
        AlarmPagesTest::SetUp();
        // A colon in the decoder name: the row finds its decoder by id.
        devicesXml += DeviceXml(5, "Wall:A", 4, 0, 3) + DeviceXml(6, "Cam", 1, 0, 2);
    }
    void TearDown() override
    {
        container.reset();
        BusPageFactories() = {};
        CMyDeviceListModel::ReleaseInstance();
        CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = 0;
        AlarmPagesTest::TearDown();
    }

    void Build(const QString& user = QStringLiteral("velum"), int rights = 0xFF)
    {
        Login(user, rights);
        CDataManage::GetInstance()->SetTvWallDecoders({{5, 0}});
        container = std::make_unique<CBusManagePage>();
        container->resize(1200, 900);
        container->show();
        container->slot_showBusImage();
    }
    int Position(int kind) const { return container->pageKinds().key(kind, -1); }
    void Choose(int kind) { QTest::mousePress(container->toolBox()->button(Position(kind)), Qt::LeftButton); }
    CAlarmLinkagePage* Page() const { return container->alarmLinkPage(); }
    CAlarmSourceList* List() const { return container->alarmSourceList(); }

    // Runs the add-source dialog with the given device and channel entries.
    void AddSource(int device, int channel)
    {
        QTimer::singleShot(0, [device, channel] {
            auto* dlg = qobject_cast<CAddAlarmSourceDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->m_cmbDevice->setCurrentIndex(device);
            dlg->m_cmbChannel->setCurrentIndex(channel);
            QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
            if (dlg->isVisible())
                QTest::mouseClick(dlg->m_btnCancel, Qt::LeftButton);
        });
        QTest::mouseClick(List()->addButton(), Qt::LeftButton);
    }
    // A double click on a device-tree entry (level 1 device, 2 channel).
    void DoubleClick(int level, int dev, int channel = 0)
    {
        QTreeView* tree = Page()->m_treeDevice;
        QCoreApplication::processEvents();  // the page's pending layout
        tree->expandAll();
        const QModelIndex i = FindEntry(CMyDeviceListModel::GetInstance(), level, dev, channel);
        ASSERT_TRUE(i.isValid()) << level << " " << dev << " " << channel;
        tree->scrollTo(i);
        const QPoint at = tree->visualRect(i).center();
        ASSERT_TRUE(tree->viewport()->rect().contains(at)) << level << " " << dev << " " << channel;
        // A user's double click: a click, then a second press that the
        // platform reports as a double click.
        QSignalSpy doubled(tree, &QTreeView::doubleClicked);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(doubled.count(), 1);
    }
    void ClickRow(int row)
    {
        QTableWidget* t = Page()->m_tableAlarm;
        QTest::mousePress(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 1)).center());
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 1)).center());
    }
    void DeleteRow(int row)
    {
        auto* b = qobject_cast<QPushButton*>(Page()->m_tableAlarm->cellWidget(row, 6));
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The store's policies of the source for one alarm type.
    std::vector<ALARM_LINK_POLICY> Stored(int dev, int channel, int channelType, short type)
    {
        CDataManage* store = CDataManage::GetInstance();
        store->LockAlarmLink();
        std::vector<ALARM_LINK_POLICY> out;
        if (CAlarmLinkSource* s = store->GetAlarmLinkConfig()->FindSource(dev, channel, channelType))
            if (CAlarmLinkAction* a = s->GetAction(type))
                out = a->Policies();
        store->UnlockAlarmLink();
        return out;
    }

    std::unique_ptr<CBusManagePage> container;
};

// Which items a user gets, and which kind each position opens.
TEST_F(LinkageTest, OptionListFollowsTheRights)
{
    struct Case {
        const char* user;
        int rights;
        QList<int> kinds;
    } cases[] = {
        {"guard", 0, {}},
        {"guard", (1 << 0) | (1 << 6), {1, 4}},
        {"velum", 0, {0, 1, 3, 4}},
        {"velum", 1 << 5, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Build(QString::fromLatin1(c.user), c.rights);
        EXPECT_EQ(container->pageKinds().values(), c.kinds) << c.user << " " << c.rights;
        EXPECT_EQ(container->toolBox()->count(), c.kinds.size());
        container.reset();
        CMyDeviceListModel::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
}

// The alarm item opens its (self-showing) page and a hidden TV-wall page;
// choosing it again closes it; reopening the tab starts from scratch.
TEST_F(LinkageTest, ContainerOpensClosesAndResets)
{
    int tvWallPages = 0;
    BusPageFactories().tvWallPage = [&](QWidget* parent) -> QWidget* {
        ++tvWallPages;
        return new CTVWallPage(parent);
    };
    Build(QStringLiteral("guard"), 1 << 6);  // alarm link only, no TV wall
    Choose(CBusManagePage::KindAlarmLink);
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(container->currentPage(), Page());
    EXPECT_EQ(tvWallPages, 1);
    ASSERT_NE(container->tvWallPage(), nullptr);
    EXPECT_FALSE(container->tvWallPage()->isVisible());
    EXPECT_FALSE(Page()->isVisible());  // shown once a source is chosen

    // The TV-wall page's announcement rebuilds the decoder list.
    EXPECT_EQ(Page()->m_cmbDecoder->count(), 2);
    CDataManage::GetInstance()->SetTvWallDecoders({});
    emit static_cast<CTVWallPage*>(container->tvWallPage())->updateDecorderSetting();
    EXPECT_EQ(Page()->m_cmbDecoder->count(), 1);

    Choose(CBusManagePage::KindAlarmLink);
    EXPECT_EQ(container->currentPage(), nullptr);
    EXPECT_FALSE(container->toolBox()->button(Position(CBusManagePage::KindAlarmLink))->isChecked());
    Choose(CBusManagePage::KindAlarmLink);
    EXPECT_EQ(container->currentPage(), Page());
    container->slot_showBusImage();
    EXPECT_EQ(container->currentPage(), nullptr);
    EXPECT_EQ(tvWallPages, 1);
}

// Leaving the map item asks only after the map was changed, before the next
// page appears; OK saves.
TEST_F(LinkageTest, LeavingTheEditedMapAsks)
{
    BusPageFactories().emapPage = [](QWidget* parent) -> QWidget* { return new CEMapEditStubPage(parent); };
    Build();
    Choose(CBusManagePage::KindEmap);
    auto* map = qobject_cast<CEMapEditStubPage*>(container->emapPage());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(container->currentPage(), map);
    int saves = 0;
    map->SetSaveHook([&] { ++saves; });
    Choose(CBusManagePage::KindStorage);
    EXPECT_TRUE(questions.isEmpty());
    Choose(CBusManagePage::KindEmap);
    map->SetChanged(true);
    Choose(CBusManagePage::KindAlarmLink);
    EXPECT_EQ(questions, QStringList({"Tip.The map setting has changed,do you want to save now?"}));
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(map->IsChanged());
    Choose(CBusManagePage::KindEmap);
    map->SetChanged(true);
    answer = false;
    Choose(CBusManagePage::KindStorage);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(map->IsChanged());
}

// The add dialog lists channels then inputs, refuses an empty choice and a
// source that exists; the new source shows on the page, unlinked.
TEST_F(LinkageTest, AddSourceDialog)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    QStringList entries, messages;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CAddAlarmSourceDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
        messages << dlg->m_lbMessages->text();
        dlg->m_cmbDevice->setCurrentIndex(0);  // Gate
        for (int i = 0; i < dlg->m_cmbChannel->count(); ++i)
            entries << dlg->m_cmbChannel->itemText(i);
        EXPECT_EQ(dlg->m_cmbChannel->currentIndex(), -1);
        dlg->m_cmbChannel->setCurrentIndex(5);
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
    });
    QTest::mouseClick(List()->addButton(), Qt::LeftButton);
    EXPECT_EQ(entries, QStringList({"Alarm.Channel1", "Alarm.Channel2", "Alarm.Channel3", "Alarm.Channel4",
                                    "Alarm.Alarm Channel1", "Alarm.Alarm Channel2"}));
    EXPECT_EQ(messages, QStringList({"System.Prompt:Tip.Please select the device and channel!"}));
    ASSERT_EQ(List()->count(), 1);
    EXPECT_EQ(List()->item(0)->itemText(), QStringLiteral("Gate:Alarm.Alarm Channel2"));
    EXPECT_TRUE(CDataManage::GetInstance()->IsAlarmSourceExist(1, 1, 1));
    EXPECT_TRUE(Page()->isVisible());
    ASSERT_EQ(Page()->m_cmbAlarmType->count(), 1);
    EXPECT_EQ(Page()->m_cmbAlarmType->itemData(0).toInt(), 0);
    EXPECT_TRUE(Page()->m_widgetLinkSave->isVisibleTo(Page()));
    EXPECT_EQ(Page()->m_tableAlarm->rowCount(), 0);

    // The same input again is refused; the same number as a video channel is
    // another source.
    QString again;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CAddAlarmSourceDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->m_cmbDevice->setCurrentIndex(0);
        dlg->m_cmbChannel->setCurrentIndex(5);
        QTest::mouseClick(dlg->m_btnOk, Qt::LeftButton);
        again = dlg->m_lbMessages->text();
        EXPECT_TRUE(dlg->isVisible());
        QTest::mouseClick(dlg->m_btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(List()->addButton(), Qt::LeftButton);
    EXPECT_EQ(again, QStringLiteral("System.Prompt:Tip.The alarm source is exist,please choose another source!"));
    AddSource(0, 1);
    EXPECT_EQ(List()->count(), 2);
    // A video source offers motion, blind, loss; the recording group only
    // for motion.
    ASSERT_EQ(Page()->m_cmbAlarmType->count(), 3);
    EXPECT_EQ(Page()->m_cmbAlarmType->itemText(0), QStringLiteral("Alarm.Motion"));
    EXPECT_TRUE(Page()->m_widgetLinkSave->isVisibleTo(Page()));
    Page()->m_cmbAlarmType->setCurrentIndex(2);
    EXPECT_FALSE(Page()->m_widgetLinkSave->isVisibleTo(Page()));
}

// Windows 0..8 in turn, the tenth refused, a freed window reused; the same
// camera twice refused; only channels and single-camera devices link.
TEST_F(LinkageTest, AddingCamerasByDoubleClick)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);  // Gate channel 1
    DoubleClick(1, 1);  // a device of type 1: nothing
    EXPECT_EQ(Page()->m_tableAlarm->rowCount(), 0);
    for (int c = 0; c < 4; ++c)
        DoubleClick(2, 1, c);
    for (int c = 0; c < 5; ++c)
        DoubleClick(2, 2, c);
    QTableWidget* t = Page()->m_tableAlarm;
    ASSERT_EQ(t->rowCount(), 9);
    EXPECT_EQ(Column(t, 2), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(Column(t, 0).first(), QStringLiteral("Gate"));
    EXPECT_EQ(Column(t, 3).first(), QStringLiteral("20"));
    EXPECT_EQ(Column(t, 4).first(), QStringLiteral("Alarm.NoLink"));
    EXPECT_EQ(Column(t, 5).first(), QStringLiteral("Alarm.NoLink"));
    DoubleClick(2, 2, 5);
    EXPECT_EQ(warnings, QStringList({"Tip.All windows are exist!"}));
    DeleteRow(3);  // window 3, shown 4
    EXPECT_EQ(t->rowCount(), 8);
    DoubleClick(2, 2, 5);
    ASSERT_EQ(t->rowCount(), 9);
    EXPECT_EQ(t->item(8, 2)->text(), QStringLiteral("4"));
    EXPECT_EQ(t->item(8, 1)->text(), QStringLiteral("6"));
    DoubleClick(2, 1, 0);
    EXPECT_EQ(warnings.last(), QStringLiteral("Tip.This policy is exist!"));

    // The same camera under another type of the source; a single-camera
    // device entry links its channel 0.
    Page()->m_cmbAlarmType->setCurrentIndex(1);
    EXPECT_EQ(t->rowCount(), 0);
    DoubleClick(2, 1, 0);
    DoubleClick(1, 6);
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(Column(t, 0), QStringList({"Gate", "Cam"}));
    EXPECT_EQ(Column(t, 1), QStringList({"1", "1"}));
}

// Stay times are checked on add (10 to 43200), not on row edits.
TEST_F(LinkageTest, StayTimeLimitsOnAdd)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);
    struct Case {
        const char* text;
        int channel;
        const char* warning;  // null: added
    } cases[] = {
        {"", 0, "Tip.Stay time can't be empty!"},
        {"9", 0, "Tip.The stay time should be between 10 seconds and 12 hours!"},
        {"43201", 0, "Tip.The stay time should be between 10 seconds and 12 hours!"},
        {"x", 0, "Tip.The stay time should be between 10 seconds and 12 hours!"},
        {"10", 0, nullptr},
        {"43200", 1, nullptr},
    };
    for (const Case& c : cases) {
        warnings.clear();
        Page()->m_editStayTime->setText(QString::fromLatin1(c.text));
        DoubleClick(2, 2, c.channel);
        EXPECT_EQ(warnings, c.warning ? QStringList({c.warning}) : QStringList()) << c.text;
    }
    QTableWidget* t = Page()->m_tableAlarm;
    EXPECT_EQ(Column(t, 3), QStringList({"10", "43200"}));
    ClickRow(0);
    Page()->m_editStayTime->clear();
    QTest::keyClicks(Page()->m_editStayTime, "7");  // an edit in progress
    EXPECT_EQ(t->item(0, 3)->text(), QStringLiteral("7"));
    ALARM_LINK_POLICY p{};
    ASSERT_EQ(Page()->currentAction()->FindPolicy(2, 0, &p), 0);
    EXPECT_EQ(p.stayTime, 7);
}

// Decoder outputs and windows are unique among the cameras of one action;
// choosing the decoder again clears the row's link.
TEST_F(LinkageTest, DecoderOutputAndWindowEdits)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);
    DoubleClick(2, 1, 0);
    DoubleClick(2, 1, 1);
    CAlarmLinkagePage* page = Page();
    QTableWidget* t = page->m_tableAlarm;

    ClickRow(0);
    page->m_cmbDecoder->setCurrentIndex(1);
    emit page->m_cmbDecoder->activated(1);
    ASSERT_EQ(page->m_cmbDecoderChannel->count(), 5);
    emit page->m_cmbDecoderChannel->activated(2);
    EXPECT_EQ(t->item(0, 5)->text(), QStringLiteral("Wall:A:2"));
    emit page->m_cmbDecoderChannel->activated(2);  // the same camera again: fine
    EXPECT_TRUE(warnings.isEmpty());

    ClickRow(1);
    EXPECT_EQ(page->m_cmbDecoder->currentIndex(), 0);
    page->m_cmbDecoder->setCurrentIndex(1);
    emit page->m_cmbDecoder->activated(1);
    emit page->m_cmbDecoderChannel->activated(2);
    EXPECT_EQ(warnings, QStringList({"Tip.The decorder channel is used!"}));
    EXPECT_EQ(t->item(1, 5)->text(), QStringLiteral("Alarm.NoLink"));
    emit page->m_cmbWndNo->activated(1);  // window 0 is row 0's
    EXPECT_EQ(warnings.last(), QStringLiteral("Tip.Current window exits!"));
    emit page->m_cmbWndNo->activated(0);  // automatic: nothing
    emit page->m_cmbWndNo->activated(9);
    EXPECT_EQ(t->item(1, 2)->text(), QStringLiteral("9"));
    emit page->m_spPreset->activated(5);
    EXPECT_EQ(t->item(1, 4)->text(), QStringLiteral("5"));

    // Selecting row 0 brings its decoder and output back into the selectors
    // (by id, not by the shown text); choosing the decoder again clears it.
    ClickRow(0);
    EXPECT_EQ(page->m_cmbDecoder->currentIndex(), 1);
    EXPECT_EQ(page->m_cmbDecoderChannel->currentIndex(), 2);
    emit page->m_cmbDecoder->activated(1);
    EXPECT_EQ(t->item(0, 5)->text(), QStringLiteral("Alarm.NoLink"));
    ALARM_LINK_POLICY p{};
    ASSERT_EQ(page->currentAction()->FindPolicy(1, 0, &p), 0);
    EXPECT_EQ(p.Decoder, 0);
    EXPECT_EQ(p.DecoderChanner, -1);
}

// Save commits, writes alarmlink.xml and only then offers the restart; the
// store (which the alarm handler reads) has the rule at once; Cancel
// restores the rows of the last save.
TEST_F(LinkageTest, SaveWritesBeforeRestartAndCancelRestores)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);
    CAlarmLinkagePage* page = Page();
    page->m_spPreset->setCurrentIndex(5);
    DoubleClick(2, 2, 3);
    ClickRow(0);
    page->m_cmbDecoder->setCurrentIndex(1);
    emit page->m_cmbDecoderChannel->activated(1);
    QTest::mouseClick(page->m_btnAlarmCap, Qt::LeftButton);
    QTest::mouseClick(page->m_btnSound, Qt::LeftButton);
    QTest::mouseClick(page->m_ckLinkSave, Qt::LeftButton);
    page->m_cmbTimeAfter->setCurrentIndex(-1);

    std::vector<std::string> fileAtRestart;
    QObject::connect(page, &CAlarmLinkagePage::sig_sendBackProgressInfo, [&](int code) {
        EXPECT_EQ(code, 4);
        fileAtRestart.push_back(halvex::test::ReadFile(folder + "/alarmlink.xml"));
    });
    CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = 2;
    QTest::mouseClick(page->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(warnings, QStringList({"Tip.Please select the true alarm link record save time!"}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/alarmlink.xml"));
    page->m_cmbTimeAfter->setCurrentIndex(0);  // 20 s
    QTest::mouseClick(page->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(questions.size(), 1);
    ASSERT_EQ(fileAtRestart.size(), 1u);
    const std::string written = halvex::test::ReadFile(folder + "/alarmlink.xml");
    EXPECT_EQ(fileAtRestart[0], written);
    EXPECT_NE(written.find("DecoderChanner=\"0\""), std::string::npos);

    const auto stored = Stored(1, 0, 0, 1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].DevID, 2);
    EXPECT_EQ(stored[0].Channel, 3);
    EXPECT_EQ(stored[0].Prepoint, 5);
    EXPECT_EQ(stored[0].Decoder, 5);

    // "Cancel" on the question still stores, and restarts nothing.
    answer = false;
    page->m_spPreset->setCurrentIndex(0);
    DoubleClick(2, 2, 4);
    QTest::mouseClick(page->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(fileAtRestart.size(), 1u);
    EXPECT_EQ(Stored(1, 0, 0, 1).size(), 2u);
    // Without a running backup process nothing is asked.
    CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = 0;
    QTest::mouseClick(page->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(questions.size(), 2);

    DoubleClick(2, 2, 5);
    DeleteRow(0);
    EXPECT_EQ(Column(page->m_tableAlarm, 1), QStringList({"5", "6"}));
    QTest::mouseClick(page->m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(Column(page->m_tableAlarm, 1), QStringList({"4", "5"}));
    // Deleting every row and saving warns and stores nothing.
    DeleteRow(0);
    DeleteRow(0);
    QTest::mouseClick(page->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(warnings.last(), QStringLiteral("Tip.Please add at least one linkage object!"));
    EXPECT_EQ(Stored(1, 0, 0, 1).size(), 2u);

    const std::string path = folder + "/alarmlink.xml";
    if (NeedTool("xmllint")) {
        const std::string rng = halvex::test::SourceDir() + "/halvex3/tests/alarmpages/alarmlink.rng";
        const auto r = halvex::test::RunCommand({"xmllint", "--noout", "--relaxng", rng, path});
        EXPECT_EQ(r.exitCode, 0) << r.output << written;
    }
    if (NeedTool("python3")) {
        const auto r = halvex::test::RunCommand(
            {"python3", "-c",
             "import sys, xml.dom.minidom as m\n"
             "d = m.parse(sys.argv[1])\n"
             "order = {'AlarmDevice': ['DevID','Channel','ChannelType'],\n"
             " 'MotionDetecet': ['AlarmRecord','TimeBefore','TimeAfter','Emap','Capture','Sound'],\n"
             " 'Policy': ['DevID','Channel','window','Prepoint','stayTime','Decoder','DecoderChanner']}\n"
             "out = []\n"
             "for tag, names in order.items():\n"
             "    for e in d.getElementsByTagName(tag):\n"
             "        got = [e.attributes.item(i).name for i in range(e.attributes.length)]\n"
             "        assert got == names, (tag, got)\n"
             "        out.append(tag + ':' + ','.join(e.getAttribute(n) for n in names))\n"
             "print('\\n'.join(out))\n",
             path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "AlarmDevice:1,0,0\nMotionDetecet:1,0,20,0,1,1\n"
                            "Policy:2,3,0,5,20,5,0\nPolicy:2,4,1,0,20,0,-1\n");
    }
}

// A failed write is reported and offers no restart.
TEST_F(LinkageTest, FailedSaveIsReported)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);
    std::filesystem::create_directories(folder + "/alarmlink.xml");  // cannot be replaced by a file
    int restarts = 0;
    QObject::connect(Page(), &CAlarmLinkagePage::sig_sendBackProgressInfo, [&](int) { ++restarts; });
    CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = 2;
    DoubleClick(2, 2, 0);
    QTest::mouseClick(Page()->m_btnSave, Qt::LeftButton);
    EXPECT_EQ(warnings, QStringList({"Tip.Save alarm link configure failed!"}));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(restarts, 0);
}

// Rows come in key order (device 10 before 2), sources of unknown devices
// are dropped; removing a row shows the one taking its place; removing the
// last hides the page and writes the file.
TEST_F(LinkageTest, SourceListOrderAndRemoval)
{
    alarmLinkXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AlarmLink>"
                   "<AlarmDevice DevID=\"2\" Channel=\"0\" ChannelType=\"0\"/>"
                   "<AlarmDevice DevID=\"99\" Channel=\"0\" ChannelType=\"0\"/>"
                   "<AlarmDevice DevID=\"10\" Channel=\"0\" ChannelType=\"1\"/></AlarmLink>";
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    ASSERT_EQ(List()->count(), 2);
    EXPECT_EQ(List()->item(0)->itemText(), QStringLiteral("Dock:Alarm.Alarm Channel1"));
    EXPECT_EQ(List()->item(1)->itemText(), QStringLiteral("Yard:Alarm.Channel1"));
    EXPECT_FALSE(Page()->isVisible());
    QTest::mouseClick(List()->item(1), Qt::LeftButton);
    EXPECT_TRUE(Page()->isVisible());
    EXPECT_EQ(Page()->m_cmbAlarmType->count(), 3);

    QSignalSpy shown(List(), &CAlarmSourceList::sig_ShowCurrentAlarmLinkInfo);
    List()->removeItem(0);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(Page()->m_cmbAlarmType->count(), 3);  // Yard's video source
    const std::string file = halvex::test::ReadFile(folder + "/alarmlink.xml");
    EXPECT_EQ(file.find("DevID=\"10\""), std::string::npos);
    EXPECT_EQ(file.find("DevID=\"99\""), std::string::npos);
    EXPECT_NE(file.find("DevID=\"2\""), std::string::npos);
    List()->removeItem(0);
    EXPECT_FALSE(Page()->isVisible());
    EXPECT_FALSE(CDataManage::GetInstance()->IsAlarmSourceExist(2, 0, 0));
}

// A device name is shown as it is written, even one that looks like a
// placeholder of the row's format.
TEST_F(LinkageTest, SourceRowKeepsPercentSignsOfTheDeviceName)
{
    devicesXml += DeviceXml(11, "Pier %1", 2, 0);
    alarmLinkXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AlarmLink>"
                   "<AlarmDevice DevID=\"11\" Channel=\"1\" ChannelType=\"0\"/></AlarmLink>";
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    ASSERT_EQ(List()->count(), 1);
    EXPECT_EQ(List()->item(0)->itemText(), QStringLiteral("Pier %1:Alarm.Channel2"));
}

// A clicked entry is kept as its values: the tree may drop and rebuild its
// nodes before the add.
TEST_F(LinkageTest, ClickedEntryOutlivesATreeRefresh)
{
    Build();
    Choose(CBusManagePage::KindAlarmLink);
    AddSource(0, 0);
    QTreeView* tree = Page()->m_treeDevice;
    QCoreApplication::processEvents();
    tree->expandAll();
    const QModelIndex i = FindEntry(CMyDeviceListModel::GetInstance(), 2, 2, 1);
    ASSERT_TRUE(i.isValid());
    tree->scrollTo(i);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(i).center());
    CMyDeviceListModel::GetInstance()->slot_DelDevice(2, 1);  // frees the entry's node
    ASSERT_FALSE(FindEntry(CMyDeviceListModel::GetInstance(), 2, 2, 1).isValid());
    Page()->slot_btnAdd();
    ASSERT_EQ(Page()->m_tableAlarm->rowCount(), 1);
    EXPECT_EQ(Page()->m_tableAlarm->item(0, 0)->text(), QStringLiteral("Yard"));
    EXPECT_EQ(Page()->m_tableAlarm->item(0, 1)->text(), QStringLiteral("2"));
}

#include "test_linkage.moc"
