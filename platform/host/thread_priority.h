// Real-time scheduling for the threads that feed the audio device: asked for
// where the host allows it (SCHED_FIFO within RLIMIT_RTPRIO, or with the
// privilege to set any), refused quietly otherwise.  None of these threads
// spins: each sleeps until its next tick or signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sbsim {

// The scheduling a thread has, as SBSIM_STATS reports it.
struct Scheduling {
    int policy = 0;  // SCHED_OTHER
    int priority = 0;
    std::string text() const;  // "SCHED_FIFO 10", "normal (nice 0)"
    bool real_time() const;
};

// The real-time priority the feeding threads ask for: above every normal
// thread, below the host's own audio server threads where those ask more.
inline constexpr int feeding_priority = 4;

// Asks for SCHED_FIFO at `priority` for thread `tid` (0: the caller), reset
// on fork.  True when granted; false, with nothing changed, when refused.
bool raise_to_real_time(pid_t tid, int priority);
// Back to the normal policy (SCHED_OTHER; the nice value is kept).
void drop_to_normal(pid_t tid);
Scheduling scheduling_of(pid_t tid);
// False while RLIMIT_RTTIME is finite (SDL sets one before it asks the
// desktop's service): the kernel counts a thread's real-time running until
// it next blocks, across drops to normal, so a thread that never blocks and
// is raised again and again reaches the limit and the process is killed.
bool real_time_unbounded();
// This process's threads whose name starts with `prefix` (the host's audio
// libraries name theirs).
std::vector<pid_t> threads_named(const std::string& prefix);

}  // namespace sbsim
