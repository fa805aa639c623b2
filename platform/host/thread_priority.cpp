/*
 * Moves Linux threads between real-time and normal scheduling through sched_setscheduler, and
 * reads back what the kernel holds for them. Thread ids come from threads_named or the caller;
 * scheduling_of turns the kernel's answer into a Scheduling, whose methods then read only its
 * stored fields. Nothing is kept between calls.
 */
#include "thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sbsim {

std::string Scheduling::text() const {
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %d", policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR", priority);
        return text;
    }
    return "normal";
}

bool Scheduling::real_time() const { return policy == SCHED_FIFO || policy == SCHED_RR; }

// With a limit of 2, a request for 4 becomes 2; with a limit of 0 the 4 goes through unchanged and
// the kernel decides.
bool raise_to_real_time(pid_t tid, int priority) {
    // Within RLIMIT_RTPRIO when it allows any; a privileged process is held
    // to nothing, and the kernel says which it is.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 && limit.rlim_cur != RLIM_INFINITY)
        priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

void drop_to_normal(pid_t tid) {
    sched_param param{};
    // SCHED_OTHER accepts only priority 0, which param already holds. The reset flag stays, since
    // an unprivileged thread may not clear it once set.
    sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
}

bool real_time_unbounded() {
    rlimit limit{};
    return getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

Scheduling scheduling_of(pid_t tid) {
    Scheduling s;
    const int policy = sched_getscheduler(tid);
    if (policy < 0) return s;
    // The kernel returns the reset flag together with the policy; left in, it would make the
    // comparisons with SCHED_FIFO fail.
    s.policy = policy & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    if (sched_getparam(tid, &param) == 0) s.priority = param.sched_priority;
    return s;
}

std::vector<pid_t> threads_named(const std::string& prefix) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ended during the walk has no readable comm and is skipped.
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            found.push_back(static_cast<pid_t>(std::atol(task.path().filename().c_str())));
    }
    return found;
}

}  // namespace sbsim
