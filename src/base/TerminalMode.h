// Terminal settings changed for a while (raw keys for a console or a serial
// terminal) and put back afterwards, even when the process is ended by a
// signal in between: a shell left without echo is the user's to repair.
#pragma once

#include <termios.h>

namespace orrin {

class TerminalModeGuard {
public:
    // Applies `change` to the settings of `fd` (with tcsetattr's `when`);
    // inactive, and harmless, when `fd` is not a terminal.
    TerminalModeGuard(int fd, void (*change)(termios&), int when = TCSANOW);
    ~TerminalModeGuard();
    TerminalModeGuard(const TerminalModeGuard&) = delete;
    TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;

    bool active() const { return active_; }

private:
    int fd_;
    int when_;
    termios saved_{};
    bool active_ = false;
    int slot_ = -1;  // where the termination handler finds the saved settings
};

// Puts back the settings of every live guard. Async-signal-safe: the
// termination handler of installTerminationCleanup (base/Process.h) calls it.
void restoreTerminalModes() noexcept;

}  // namespace orrin
