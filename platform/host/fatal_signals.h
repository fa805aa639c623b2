// Putting the terminal back when the program dies of a signal.  The keyboard
// and the text screen each change the terminal; both register here, and one
// set of handlers serves them.
#pragma once

namespace sbsim {

// `restore` (async-signal-safe) runs when a fatal signal (interrupt,
// termination, crash) arrives: before the handler that was there (which may
// not return) and again after it (which may have changed the terminal);
// then the signal takes its default course.  Up to four restorers.
void restore_on_fatal_signal(void (*restore)());

// Giving the terminal back while the program is stopped from it (SIGTSTP,
// as Ctrl-Z sends): the `leave` functions run, last registered first, then
// the program stops; when it is continued (SIGCONT, as `fg` sends) the
// `resume` functions run, first registered first.  Both async-signal-safe.
// Up to four pairs.
void give_terminal_back_on_stop(void (*leave)(), void (*resume)());

}  // namespace sbsim
