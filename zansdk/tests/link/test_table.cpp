// The command-instance table and the link factory: ids and their row walk,
// invalid ids, a full table, failed opens, and the choice of link class.
#include <gtest/gtest.h>

#include <vector>

#include "devsim/stream_links.h"
#include "link/CommandTable.h"
#include "link/VarnProtocolInstance.h"
#include "linkpeer.h"

using namespace linktest;

namespace {

// All tests here share the SdkTest fixture, and each one closes, removes or destroys every entry
// it adds, so the next test starts from the same table.
class Table : public SdkTest {};

// Counts the link objects taken from the IVarnProtocolInstance pool. Tests read it before and
// after an open to show that a failed open gave its link object back.
uint32_t UsedLinks() { return IVarnProtocolInstance::ObjectPool().UsedBlocks(); }

TEST_F(Table, ConsecutiveOpensWalkTheRows)
{
    Peer peer;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        LinkParam p = TcpLink(peer.Port(), 0x30200);
        uint32_t id = 0;
        // Opens a real TCP link to the peer with command 0x30200. The table id comes back through
        // the last argument.
        ASSERT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), 0);
        ids.push_back(id);
    }
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i] >> 12, ((ids[i - 1] >> 12) + 1) % 32);
    for (uint32_t id : ids) {
        // Each returned id must still resolve to an instance until it is closed.
        EXPECT_EQ(FindCommandInstance(int(id)) != nullptr, true);
        EXPECT_EQ(CloseCommandConnection(int(id)), 0);
    }
}

TEST_F(Table, InvalidIdsFailWithParameterError)
{
    Peer peer;
    LinkParam p = TcpLink(peer.Port(), 0x30200);
    uint32_t closed = 0;
    ASSERT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &closed), 0);
    ASSERT_EQ(CloseCommandConnection(int(closed)), 0);

    // Checks negative ids, ids far above the table's range, and an id that was valid but has just
    // been closed. Each one is rejected with error 17.
    for (int id : {-1, -5, 0x20000, 0x7FFFFFFF, int(closed)}) {
        SCOPED_TRACE(id);
        // The last error is reset before each call, so a 17 left over from an earlier call cannot
        // make the check pass.
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(SetCommandRecvTimeOut(id, 100), -1);
        EXPECT_EQ(LastError(), 17u);
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(CloseCommandConnection(id), -1);
        EXPECT_EQ(LastError(), 17u);
        // For these two calls only the -1 result is checked, not the error code.
        EXPECT_EQ(StopCommandConnection(id), -1);
        EXPECT_EQ(SendCommandWithoutRecv(id, 0x30200, nullptr), -1);
    }
    uint32_t id = 0;
    // A null LinkParam fails with 17. A null id pointer also fails, but its error code is not
    // checked.
    EXPECT_EQ(OpenCommandConnection(nullptr, nullptr, nullptr, &id), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(OpenCommandConnection(&p, nullptr, nullptr, nullptr), -1);
}

TEST_F(Table, FailedOpenLeavesNothingBehind)
{
    const uint32_t before = UsedLinks();
    // Nothing listens on a port from FreeTcpPort, so the connect fails and the open reports error
    // 7.
    LinkParam p = TcpLink(halvex::test::FreeTcpPort(), 0x30200);
    uint32_t id = 0xFFFF;
    EXPECT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), -1);
    EXPECT_EQ(LastError(), 7u);
    // The id was preset to 0xFFFF, so this proves that a failed open does not write the id.
    EXPECT_EQ(id, 0xFFFFu);
    EXPECT_EQ(UsedLinks(), before);

    p.linkType = 9;   // no such transport
    EXPECT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), -1);
    // An unknown linkType is refused with 17 and also returns its link object to the pool.
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(UsedLinks(), before);
}

TEST_F(Table, FullTableRefusesTheOpenAndClosesTheLink)
{
    devsim::StreamServer device;
    ASSERT_TRUE(device.Start());
    devsim::StreamPlan plan;
    plan.reply = false;
    // The device accepts connections but never answers, so the open below fails only because the
    // table is full.
    device.SetPlan(plan);

    // Fill every free entry with a placeholder that is never called.
    static int placeholderStorage;
    // The table stores only this pointer, and RemoveCommandInstance must hand the same pointer
    // back. An int stands behind it because nothing is called through it.
    auto* placeholder = reinterpret_cast<ICommandInterface*>(&placeholderStorage);
    std::vector<uint32_t> filled;
    // The loop runs one past kCommandTableSize and stops at the first refusal, so it fills
    // whatever room is left whatever the table held before.
    for (int i = 0; i <= kCommandTableSize; ++i) {
        uint32_t id = 0;
        if (EnterCommandInstance(placeholder, &id) != 0)
            break;
        filled.push_back(id);
    }
    ASSERT_GT(filled.size(), 0u);
    uint32_t spare = 0;
    EXPECT_EQ(EnterCommandInstance(placeholder, &spare), -1);

    const uint32_t before = UsedLinks();
    Recorder rec;
    LinkParam p = TcpLink(device.Port(), 0x111020);
    uint32_t id = 0xFFFF;
    // The TCP connect succeeds and the table entry fails, so the open returns -1 with error 46.
    // The link must then be closed and returned to the pool without ever calling the callback.
    EXPECT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec, &id), -1);
    EXPECT_EQ(LastError(), 46u);
    EXPECT_EQ(id, 0xFFFFu);
    EXPECT_EQ(UsedLinks(), before) << "the link object went back to its pool";
    EXPECT_TRUE(device.WaitForClientsGone(1, 5s)) << "the opened socket was closed";
    EXPECT_TRUE(rec.Units().empty());

    // Each removal returns the placeholder that was entered, which frees the rows for the open
    // below.
    for (uint32_t f : filled)
        EXPECT_EQ(RemoveCommandInstance(int(f)), placeholder);
    // Room again: the next open succeeds.
    ASSERT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), 0);
    EXPECT_EQ(CloseCommandConnection(int(id)), 0);
}

// A stand-in for the RTSP link class, which registers itself in slot 1.
class FakeRtsp final : public ICommandInterface {
public:
    // Every method returns -2. The tests only create, identify by dynamic_cast and destroy
    // FakeRtsp objects, and never call these methods.
    int OpenConnection(LinkParam*) override { return -2; }
    int SendHeaderWithRecv(uint32_t, SendBuffer*, CommandRecvParam*) override { return -2; }
    int SetConnectParam(LinkParam*) override { return -2; }
    int SendHeaderWithoutRecv(uint32_t, SendBuffer*) override { return -2; }
    int SendContentWithRecv(SendBuffer*, CommandRecvParam*) override { return -2; }
    int SendContentWithoutRecv(SendBuffer*, int) override { return -2; }
    int SetRecvDataCallBack(RecvDataCallBack, void*) override { return -2; }
    int DestroySocket() override { return -2; }
    int CloseConnection() override { return -2; }
    int IncreaseSocketBuffer(int, int) override { return -2; }
    int DecreaseSocketBuffer(int, int) override { return -2; }
    int SetRecvTimeOut(int) override { return -2; }
    int AbandonDataInSocketBuffer() override { return -2; }
    int PauseRecv(int) override { return -2; }
    int EnableCallBack(int) override { return -2; }
    int AttachSocket(LinkParam*, int, RecvDataCallBack, void*) override { return -2; }
};

TEST_F(Table, FactoryChoosesTheLinkClass)
{
    // Port 554 and command 0x30000 on link type 4. The port is never connected to here.
    LinkParam rtsp = TcpLink(554, 0x30000);
    rtsp.linkType = 4;
    // Before the RTSP class registers, a stream over RTSP still gets the
    // private-protocol link (the chosen slot is the first one then).
    ICommandInterface* o = CreateCommandInstance(&rtsp);
    ASSERT_NE(o, nullptr);
    EXPECT_NE(dynamic_cast<IVarnProtocolInstance*>(o), nullptr);
    EXPECT_EQ(DestroyCommandInstance(o), 0);

    // The creator gives three functions: make a FakeRtsp, delete it, and a check that answers 0
    // only for FakeRtsp objects.
    ASSERT_EQ(RegisterCommandInstanceCreator(
                  COMMAND_INSTANCE_RTSP,
                  {[]() -> ICommandInterface* { return new FakeRtsp; },
                   [](ICommandInterface* x) { delete x; },
                   [](ICommandInterface* x) { return dynamic_cast<FakeRtsp*>(x) != nullptr ? 0 : -1; }}),
              0);
    // Slot 7 is refused with -1.
    EXPECT_EQ(RegisterCommandInstanceCreator(7, {}), -1);

    const struct {
        uint32_t command;
        uint32_t linkType;
        bool rtsp;
    } cases[] = {{0x30000, 4, true}, {0x11610A, 5, true}, {0x30000, 0, false}, {0x10200, 4, false}};
    for (const auto& c : cases) {
        LinkParam p = TcpLink(554, c.command);
        p.linkType = c.linkType;
        o = CreateCommandInstance(&p);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(dynamic_cast<FakeRtsp*>(o) != nullptr, c.rtsp) << std::hex << c.command << " type " << c.linkType;
        // A private-protocol link that was given link type 4 fails OpenConnection with 17.
        if (!c.rtsp && c.linkType == 4) {
            // A private-protocol link knows no RTSP transport.
            EXPECT_EQ(o->OpenConnection(&p), -1);
            EXPECT_EQ(LastError(), 17u);
        }
        EXPECT_EQ(DestroyCommandInstance(o), 0);
    }

    struct Stranger final : ICommandInterface {
        int OpenConnection(LinkParam*) override { return 0; }
        int SendHeaderWithRecv(uint32_t, SendBuffer*, CommandRecvParam*) override { return 0; }
        int SetConnectParam(LinkParam*) override { return 0; }
        int SendHeaderWithoutRecv(uint32_t, SendBuffer*) override { return 0; }
        int SendContentWithRecv(SendBuffer*, CommandRecvParam*) override { return 0; }
        int SendContentWithoutRecv(SendBuffer*, int) override { return 0; }
        int SetRecvDataCallBack(RecvDataCallBack, void*) override { return 0; }
        int DestroySocket() override { return 0; }
        int CloseConnection() override { return 0; }
        int IncreaseSocketBuffer(int, int) override { return 0; }
        int DecreaseSocketBuffer(int, int) override { return 0; }
        int SetRecvTimeOut(int) override { return 0; }
        int AbandonDataInSocketBuffer() override { return 0; }
        int PauseRecv(int) override { return 0; }
        int EnableCallBack(int) override { return 0; }
        int AttachSocket(LinkParam*, int, RecvDataCallBack, void*) override { return 0; }
    } stranger;
    // An object made by none of the registered creators is refused with -1 and error 17.
    EXPECT_EQ(DestroyCommandInstance(&stranger), -1);
    EXPECT_EQ(LastError(), 17u);
}

// Growing and shrinking the socket buffers treat both sides alike: each
// side has its own scale, and 0 leaves only that side alone.
TEST(SocketBufferScale, EachSideOnItsOwn)
{
    struct Case { int sendScale, recvScale; bool shrink; int send, recv; };
    const Case cases[] = {
        {2, 4, false, 2000, 4000}, {0, 4, false, 1000, 4000}, {2, 0, false, 2000, 1000},
        {2, 4, true, 500, 250},    {0, 4, true, 1000, 250},   {2, 0, true, 500, 1000},
        {0, 0, true, 1000, 1000},
    };
    // Growing multiplies a side by its scale and shrinking divides it, while a scale of 0 leaves
    // that side at 1000. For example, {2, 4, shrink} gives 1000 / 2 = 500 and 1000 / 4 = 250.
    for (const Case& c : cases) {
        int send = 1000, recv = 1000;
        ScaleSocketBufferSizes(send, recv, c.sendScale, c.recvScale, c.shrink);
        EXPECT_EQ(send, c.send) << c.sendScale << "/" << c.recvScale << " shrink " << c.shrink;
        EXPECT_EQ(recv, c.recv) << c.sendScale << "/" << c.recvScale << " shrink " << c.shrink;
    }
}

} // namespace
