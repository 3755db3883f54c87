/*
 * Runs the simulated calculator's side of the link: SimulatorCore is fed one byte at a time by a
 * line thread, assembles packets, has the virtual calculator answer them and passes each answer
 * through the fault injector, recording counts, headers and failures. Everything other threads
 * read is kept under one mutex, and each new packet notifies a condition variable so
 * waitForPackets can block. Simulator forwards its queries to its core. Worker runs a body on its
 * own thread and gives it sleeps and waits that an eventfd interrupts, so stop() can end them at
 * once and join.
 */
#include "sim/simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "sim/simulator_core.h"

namespace qm::sim {

// Atomic and starting at 1, so simulators created at once in one process still get distinct
// numbers.
unsigned nextSimulatorNumber()
{
    static std::atomic<unsigned> next{1};
    return next++;
}

// --- SimulatorCore -----------------------------------------------------------------

namespace {

std::string describe(const link::Packet& packet)
{
    // Type 0x01 with subtype "000", not extended, and 5 data bytes reads "01 0000 (5 bytes)".
    std::string text = link::hexDigits(packet.type, 2) + " " + packet.subtype + (packet.extended ? "1" : "0");
    if (!packet.data.empty()) text += " (" + std::to_string(packet.data.size()) + " bytes)";
    if (!packet.checksumOk) text += " bad checksum";
    return text;
}

std::string describe(const Bytes& answer)
{
    // A reply shorter than four bytes, such as the empty one a silenced packet leaves, is logged
    // as "nothing"; otherwise the first byte as hex and the next three as text.
    if (answer.size() < 4) return "nothing";
    return link::hexDigits(answer[0], 2) + " " + std::string(answer.begin() + 1, answer.begin() + 4);
}

}  // namespace

SimulatorCore::SimulatorCore(SimulatorOptions options)
    : calculator_(std::move(options.model)),
      settings_(options.faults),
      faults_(std::move(options.faults)),
      log_(std::move(options.log))
{
    // A cut after zero packets means the cable is out from the start, so no packet is ever heard.
    if (settings_.cutAfter == 0u) pulled_ = true;
}

std::optional<SimulatorCore::Response> SimulatorCore::take(std::uint8_t byte, SteadyClock::time_point now)
{
    // lineQuiet measures the gap from this time to decide when to drop a partial packet.
    lastByte_ = now;
    auto packet = reader_.push(byte);
    if (!packet) return std::nullopt;

    Reply reply;
    std::size_t number = 0;
    bool silent = false;
    {
        const std::lock_guard lock(mutex_);
        // Numbering starts at 1 and every packet's header is kept, answered or not; with
        // silentAfter 3, packets 1 to 3 are answered and the fourth onward get no reply.
        number = ++packets_;
        headers_.push_back(packet->header());
        silent = settings_.silentAfter && number > *settings_.silentAfter;
        // Answered under the lock because model(), lineSpeed() and the other getters read the same
        // calculator from other threads.
        if (!silent) reply = calculator_.answer(*packet);
    }
    arrived_.notify_all();
    if (log_) {
        log_(describe(*packet) + " -> " + (silent ? std::string("silent") : describe(reply.packet)));
        if (!reply.note.empty()) log_(reply.note);
    }

    Response response;
    response.bytes = faults_.pass(reply.packet);
    response.lineSpeedAfter = reply.lineSpeedAfter;
    // The cable is pulled exactly on packet cutAfter, after its reply has gone out; with cutAfter
    // 5 the fifth packet is still answered.
    response.pullCable = settings_.cutAfter && number == *settings_.cutAfter;
    {
        const std::lock_guard lock(mutex_);
        // counts() overwrites injected_, so the cut and silenced flags are saved first and ORed
        // back, keeping them set once they happen.
        const bool cut = injected_.cut || response.pullCable;
        const bool silenced = injected_.silenced || silent;
        injected_ = faults_.counts();
        injected_.silenced = silenced;
        injected_.cut = cut;
    }
    return response;
}

void SimulatorCore::lineQuiet(SteadyClock::time_point now)
{
    // A partial packet is dropped only after InterByteGap of quiet since its last byte, so a pause
    // between bytes of one packet below that gap keeps it.
    if (!reader_.idle() && now - lastByte_ >= InterByteGap) reader_.reset();
}

void SimulatorCore::restart()
{
    reader_.reset();
    const std::lock_guard lock(mutex_);
    calculator_.endSession();
}

void SimulatorCore::setLineSpeed(std::uint32_t baud)
{
    const std::lock_guard lock(mutex_);
    // The line reads lineSpeed at the start of each transmission, so a new speed applies from the
    // next reply on.
    calculator_.model().lineSpeed = baud;
}

void SimulatorCore::countSent(std::size_t bytes)
{
    const std::lock_guard lock(mutex_);
    sent_ += bytes;
}

void SimulatorCore::fail(std::string what)
{
    // Logged before the lock is taken; the last failure reported is the one kept.
    if (log_) log_("simulator stopped: " + what);
    const std::lock_guard lock(mutex_);
    failure_ = std::move(what);
}

CalculatorModel SimulatorCore::model() const
{
    const std::lock_guard lock(mutex_);
    return calculator_.model();
}

std::uint32_t SimulatorCore::lineSpeed() const
{
    const std::lock_guard lock(mutex_);
    return calculator_.model().lineSpeed;
}

std::uint32_t SimulatorCore::restarts() const
{
    const std::lock_guard lock(mutex_);
    return calculator_.model().restarts;
}

std::size_t SimulatorCore::packetsReceived() const
{
    const std::lock_guard lock(mutex_);
    return packets_;
}

std::vector<std::string> SimulatorCore::headersReceived() const
{
    const std::lock_guard lock(mutex_);
    return headers_;
}

bool SimulatorCore::waitForPackets(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // A negative timeout counts as zero and only checks the count; the predicate guards against
    // spurious wakeups, and false means the count was not reached in time.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                             [&] { return packets_ >= count; });
}

std::uint64_t SimulatorCore::bytesSent() const
{
    const std::lock_guard lock(mutex_);
    return sent_;
}

std::optional<std::string> SimulatorCore::failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

FaultCounts SimulatorCore::faultCounts() const
{
    const std::lock_guard lock(mutex_);
    return injected_;
}

// --- Simulator -------------------------------------------------------------------

Simulator::Simulator(SimulatorOptions options) : core_(std::make_unique<SimulatorCore>(std::move(options))) {}

Simulator::~Simulator() = default;

CalculatorModel Simulator::model() const
{
    return core_->model();
}

std::uint32_t Simulator::lineSpeed() const
{
    return core_->lineSpeed();
}

std::uint32_t Simulator::restarts() const
{
    return core_->restarts();
}

std::size_t Simulator::packetsReceived() const
{
    return core_->packetsReceived();
}

std::vector<std::string> Simulator::headersReceived() const
{
    return core_->headersReceived();
}

bool Simulator::waitForPackets(std::size_t count, int timeoutMs) const
{
    return core_->waitForPackets(count, timeoutMs);
}

std::uint64_t Simulator::bytesSent() const
{
    return core_->bytesSent();
}

std::optional<std::string> Simulator::failure() const
{
    return core_->failure();
}

FaultCounts Simulator::faultCounts() const
{
    return core_->faultCounts();
}

// --- Worker ----------------------------------------------------------------------

Worker::Worker() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Without the wake descriptor, stop() could not interrupt the thread, so construction fails
    // instead.
    if (!wakeFd_.valid()) throw SimulatorError(std::string("cannot create an event descriptor: ") + std::strerror(errno));
}

Worker::~Worker()
{
    stop();
}

void Worker::start(std::function<void()> body, std::function<void(std::string)> onFailure)
{
    // Exceptions from body end the thread through onFailure rather than escaping it and
    // terminating the process.
    thread_ = std::thread([body = std::move(body), onFailure = std::move(onFailure)] {
        try {
            body();
        } catch (const std::exception& e) {
            onFailure(e.what());
        } catch (...) {
            onFailure("unknown error");
        }
    });
}

void Worker::stop()
{
    // Set before the wake so the woken thread sees it; a second stop finds the thread no longer
    // joinable and does not join again.
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
}

void Worker::wake() const
{
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] const auto n = ::write(wakeFd_.get(), &one, sizeof one);
}

void Worker::drainWake() const
{
    // One read resets the eventfd counter to zero, clearing any number of pending wakes.
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(wakeFd_.get(), &value, sizeof value);
}

bool Worker::sleepUntil(SteadyClock::time_point deadline) const
{
    for (;;) {
        // Checked on every pass, so a wake from stop() returns false before the deadline.
        if (stopping()) return false;
        const auto left = deadline - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // ppoll: nanoseconds, where poll would round a line's byte time to a millisecond.
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pollfd p{wakeFd_.get(), POLLIN, 0};
        // A wake that is not a stop only loops back, and the remaining time is computed again.
        if (::ppoll(&p, 1, &wait, nullptr) > 0) drainWake();
    }
}

Worker::Written Worker::writeAll(int fd, const link::Bytes& bytes,
                                 const std::function<long(const std::uint8_t*, std::size_t)>& writeSome,
                                 const std::function<void(std::size_t)>& sent) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // writeSome may take only part; the loop resumes at done until every byte is out.
        const long n = writeSome(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Counted per successful write, so bytesSent covers only bytes the descriptor
            // accepted.
            sent(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT)) return Written::Stopped;
        } else {
            // Zero written or any other error means the line is gone; what was already written
            // stays counted.
            return Written::LineGone;
        }
    }
    return Written::All;
}

bool Worker::waitFor(int fd, short events) const
{
    for (;;) {
        if (stopping()) return false;
        pollfd p[2] = {{fd, events, 0}, {wakeFd_.get(), POLLIN, 0}};
        // No timeout: only the descriptor or a wake ends the wait; EINTR retries and any other
        // poll error returns false like a stop.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
        if (p[1].revents & POLLIN) drainWake();
        if (stopping()) return false;
        // Any event, including hang-up or error, counts as ready, and the next write then reports
        // it.
        if (p[0].revents != 0) return true;
    }
}

}  // namespace qm::sim
