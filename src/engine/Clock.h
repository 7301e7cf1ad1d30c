#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace engine {

// The time a run goes by, and how it waits for the next thing due, so that one loop runs live
// on the monotonic clock or offline on a virtual one, which jumps from one due time to the
// next: a capture is then written, or relayed, exactly as a live run would be at those times,
// as fast as the machine goes. Used from the run's thread, but where a call says otherwise.
class Clock {
public:
    virtual ~Clock() = default;

    // Now, in nanoseconds.
    virtual std::int64_t now_ns() const = 0;
    // The real-time clock (UTC, since the epoch) minus this one, for formats that carry a time
    // of day.
    virtual std::int64_t realtime_offset_ns() const = 0;
    // Waits until `due_ns` (none: until something else wakes it). False once there is nothing
    // to wait for: the clock was stopped, or a virtual clock has no due time to go to.
    virtual bool wait_until(std::optional<std::int64_t> due_ns) = 0;
    // How long before a deadline wait_ahead() returns, so that a run can make what falls due
    // then in that time and only wait out the rest before it sends: 0 (the default) where the
    // run makes it at the deadline itself.
    virtual std::int64_t make_ahead_ns() const { return 0; }
    // Waits until make_ahead_ns() before `due_ns`, or sooner as wait_until() would return; the
    // rest is for wait_until(). False as wait_until().
    virtual bool wait_ahead(std::int64_t due_ns) { return wait_until(due_ns - make_ahead_ns()); }
};

// CLOCK_MONOTONIC, waited on (epoll) with an absolute timer at the deadline itself, or woken
// sooner when a watched descriptor (a socket) becomes readable or another thread calls wake()
// or stop(). A timer wakes as late as the machine wakes threads (some 100 us and more here).
// Precise, it sets the timer a lead ahead of the deadline and waits out the rest polling the
// clock and what it watches, so that it returns within microseconds of the deadline whenever
// the thread woke within the lead, at the cost of a busy wait at every deadline; the lead is
// also its make_ahead_ns(), so that a run makes its datagrams while it is ahead and the work
// does not come between the deadline and the send. With busy
// polling, it spins instead of sleeping at all, trading a core for latency. Its
// offset to the real-time clock is the one at its making, so that every time a run takes
// from one clock to the other is taken alike.
// Construction throws std::system_error when the system has no timer or event descriptor to
// give.
class LiveClock final : public Clock {
public:
    LiveClock();
    LiveClock(const LiveClock&) = delete;
    LiveClock& operator=(const LiveClock&) = delete;
    ~LiveClock() override;

    // wait_until() also returns when `fd` becomes readable. Before the run waits; throws
    // std::system_error if the system will not watch it.
    void watch(int fd);
    // Spins instead of sleeping. Before the run waits.
    void busy_poll() { _busy_poll = true; }
    // How far ahead of a deadline a precise clock's timer fires: above the machine's usual
    // wake-up latency (docs/performance.md), so that most wake-ups come before the deadline.
    static constexpr std::int64_t default_precise_lead_ns = 300'000;
    // Waits for a deadline precisely: the timer `lead_ns` (above 0) ahead, then on the clock.
    // Before the run waits.
    void precise(std::int64_t lead_ns = default_precise_lead_ns) { _precise_lead_ns = lead_ns; }

    std::int64_t now_ns() const override;
    std::int64_t realtime_offset_ns() const override;
    bool wait_until(std::optional<std::int64_t> due_ns) override;
    // The lead when precise and not busy polling; else 0.
    std::int64_t make_ahead_ns() const override { return _busy_poll ? 0 : _precise_lead_ns; }
    // Precise: sleeps until its timer fires the lead ahead of `due_ns`; else as wait_until().
    bool wait_ahead(std::int64_t due_ns) override;

    // From any thread: the current or next wait returns at once (a precise clock that is
    // waiting out the last of its lead: within 50 us).
    void wake();
    // From any thread: every wait from now on returns false at once.
    void stop();
    bool stopped() const { return _stopped.load(std::memory_order_acquire); }

private:
    // What _take_ready found: the timer fired; anything else (a socket, a wake) is ready.
    static constexpr unsigned timer_fired = 1;
    static constexpr unsigned other_ready = 2;
    // Takes what became ready within `timeout_ms` (-1: until something does): the timer's
    // and the wake's counts are read, a socket is left to its reader. What was, as flags.
    unsigned _take_ready(int timeout_ms);
    // Arms the timer for `at_ns` (none: disarms it), unless it is armed so already.
    void _arm(std::optional<std::int64_t> at_ns);
    // Sleeps until the timer fires at `at_ns`, or something else wakes it: what, as flags
    // (0 once stopped).
    unsigned _sleep_until(std::optional<std::int64_t> at_ns);
    // The precise wait for `due_ns`.
    bool _wait_precisely(std::int64_t due_ns);

    std::int64_t _realtime_offset_ns;
    int _epoll = -1;
    int _timer = -1;
    std::optional<std::int64_t> _armed_ns;  // the timer's deadline, while it is armed
    int _wake = -1;
    bool _busy_poll = false;
    std::int64_t _precise_lead_ns = 0;  // 0: the timer fires at the deadline itself
    std::atomic<bool> _stopped{false};
};

// A clock that stands still until told to move: wait_until() jumps to the time it is given, so
// that a run takes no time at all however long it covers.
class VirtualClock final : public Clock {
public:
    // Starts at `start_ns`; its time is real time less `realtime_offset_ns`.
    explicit VirtualClock(std::int64_t start_ns, std::int64_t realtime_offset_ns = 0)
        : _now_ns(start_ns), _realtime_offset_ns(realtime_offset_ns) {}

    std::int64_t now_ns() const override { return _now_ns; }
    std::int64_t realtime_offset_ns() const override { return _realtime_offset_ns; }
    // Moves to `due_ns`, never back; with none, there is nothing to wait for: false.
    bool wait_until(std::optional<std::int64_t> due_ns) override;

private:
    std::int64_t _now_ns;
    std::int64_t _realtime_offset_ns;
};

}  // namespace engine
