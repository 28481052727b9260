// Search commands of the simulated device (see search_service.h).
#include "devsim/search_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "wire.h"

namespace devsim {

namespace {

// Loops until all `n` bytes are out, because `send` may write fewer bytes than asked: the pointer
// and the remaining count advance by what was sent. EINTR retries, any other error or a zero
// return gives false, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool SendBytes(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

// Reads and discards until the peer closes or `stopFd` is readable.
void Hold(int fd, int stopFd)
{
    uint8_t sink[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // The 200 ms timeout only makes the loop go round again. With a negative `stopFd`, only
        // the connection is polled.
        const int r = poll(fds, stopFd >= 0 ? 2 : 1, 200);
        if (r < 0 && errno != EINTR)
            return;
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return;
        // POLLHUP and POLLERR also lead to `recv`, so a closed or failed peer shows up as a return
        // of 0 or less and ends the hold.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = recv(fd, sink, sizeof sink, 0);
            if (n <= 0)
                return;
        }
    }
}

} // namespace

// Progress and End set only a packet type. Gate and Pause set `kind` instead, and Play treats any
// step whose kind is neither Gate nor Pause as a packet to send.
SearchStep SearchStep::Progress()
{
    SearchStep s;
    s.type = kSearchProgress;
    return s;
}
SearchStep SearchStep::End()
{
    SearchStep s;
    s.type = kSearchEnd;
    return s;
}
SearchStep SearchStep::Items(uint32_t count, std::vector<uint8_t> bytes)
{
    SearchStep s;
    s.type = kSearchItems;
    s.count = count;
    s.items = std::move(bytes);
    return s;
}
SearchStep SearchStep::Gate()
{
    SearchStep s;
    s.kind = Kind::Gate;
    return s;
}
SearchStep SearchStep::Pause(std::chrono::milliseconds ms)
{
    SearchStep s;
    s.kind = Kind::Pause;
    s.pause = ms;
    return s;
}

// The constructor installs the same handler on every command in this list.
std::vector<uint32_t> SearchCommands()
{
    return {0x30100, 0x30D06, 0x30D21, 0x90413, 0x111040, 0x1110C1, 0x1110F0, 0x111148, 0x111158, 0x115004,
            0x11500A, 0x11500B, 0x116003, 0x30E00, 0x111000, 0x111001, 0x111002, 0x111003, 0x11500C, 0x11501F};
}

// `mu` guards all the other fields. `cv` wakes Play threads waiting at a gate once `released` is
// set.
struct SearchService::Impl {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::map<uint32_t, SearchPlan> plans;
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> requests;
    bool released = false;
    size_t running = 0;
};

SearchService::SearchService(Device& device) : impl_(std::make_unique<Impl>())
{
    for (uint32_t command : SearchCommands()) {
        // The payload is recorded per command, and the plan is copied under the lock. A later
        // SetPlan therefore does not change a reply already built. With no plan set, the default
        // is a single End step.
        device.SetHandler(command, [this, command](const Request& req) {
            SearchPlan plan;
            {
                std::lock_guard<std::mutex> lock(impl_->mu);
                impl_->requests[command].push_back(req.payload);
                auto it = impl_->plans.find(command);
                if (it != impl_->plans.end())
                    plan = it->second;
                else
                    plan.steps = {SearchStep::End()};
            }
            Reply reply;
            reply.status = plan.replyStatus;
            // Only an OK status gets a follow-on; any other status is answered with the status
            // alone.
            if (plan.replyStatus == kStatusOk)
                reply.follow = [this, plan](int fd, int stopFd) { Play(fd, plan, stopFd); };
            return reply;
        });
    }
}

SearchService::~SearchService()
{
    // Wakes any Play thread waiting at a gate.
    Release();
}

void SearchService::SetPlan(uint32_t command, SearchPlan plan)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->plans[command] = std::move(plan);
}

void SearchService::Release()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // `released` is never reset, so every later gate passes at once.
    impl_->released = true;
    impl_->cv.notify_all();
}

std::vector<std::vector<uint8_t>> SearchService::Requests(uint32_t command) const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->requests.find(command);
    // Returns a copy, which is empty for a command never received.
    return it == impl_->requests.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

size_t SearchService::Running() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->running;
}

void SearchService::Play(int fd, const SearchPlan& plan, int stopFd)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // `running` counts plays in progress, including the time spent in Hold.
        ++impl_->running;
    }
    for (const SearchStep& step : plan.steps) {
        if (step.kind == SearchStep::Kind::Gate) {
            std::unique_lock<std::mutex> lock(impl_->mu);
            // Bounded: a gate never keeps a connection longer than 30 s.
            impl_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return impl_->released; });
            continue;
        }
        if (step.kind == SearchStep::Kind::Pause) {
            pollfd p{stopFd, POLLIN, 0};
            // With a negative `stopFd`, poll is given zero descriptors and just sleeps for the
            // pause. Otherwise the pause ends early when stop is readable, but the next step runs
            // either way.
            poll(&p, stopFd >= 0 ? 1 : 0, int(step.pause.count()));
            continue;
        }
        std::vector<uint8_t> packet;
        // The length counts the 8-byte length and type words, plus the 4-byte count and the item
        // bytes for Items. For example, Items with 10 bytes gives 8 + 4 + 10 = 22. `lengthField`
        // replaces this value on the wire.
        const uint32_t length = uint32_t(8 + (step.type == kSearchItems ? 4 + step.items.size() : 0));
        wire::AppendBe32(packet, step.lengthField.value_or(length));
        wire::AppendBe32(packet, step.type);
        if (step.type == kSearchItems) {
            wire::AppendBe32(packet, step.count);
            packet.insert(packet.end(), step.items.begin(), step.items.end());
        }
        // A failed send skips the remaining steps, but Hold and the decrement of `running` still
        // happen.
        if (!SendBytes(fd, packet.data(), packet.size()))
            break;
    }
    if (!plan.dropAfter)
        Hold(fd, stopFd);
    std::lock_guard<std::mutex> lock(impl_->mu);
    --impl_->running;
}

} // namespace devsim

#include "devsim/format_service.h"
#include "devsim/serial_service.h"
#include "devsim/upgrade_service.h"

namespace devsim {

// Bundles the four services in one object that lives exactly as long as the returned pointer. The
// handlers they install capture their `this`, so the pointer must be kept while the device may
// still call them. The serial service gets the two commands listed here.
std::shared_ptr<void> InstallSearchAndTransferServices(Device& device)
{
    struct Services {
        SearchService search;
        UpgradeService upgrade;
        FormatService format;
        SerialService serial;
        explicit Services(Device& d) : search(d), upgrade(d), format(d), serial(d, {0x30600, 0x30603}) {}
    };
    return std::make_shared<Services>(device);
}

} // namespace devsim
