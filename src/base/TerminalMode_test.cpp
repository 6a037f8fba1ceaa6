/*
 * Checks TerminalModeGuard on the terminal end of a pseudo-terminal: the guard puts the settings
 * back when it ends, stays inactive on a pipe, and leaves restoring to installTerminationCleanup's
 * handler when a forked child is ended by SIGTERM while its guard is still live.
 */
#include "base/TerminalMode.h"

#include "base/Process.h"
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

using namespace orrin;

namespace {

void noEcho(termios& settings) {
    // Clears canonical input and echo, the usual raw-key change.
    settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
}

tcflag_t localFlags(int fd) {
    termios settings{};
    EXPECT_EQ(::tcgetattr(fd, &settings), 0);
    // Only the two flags that noEcho clears are compared, so the result is 0 while raw and ICANON
    // | ECHO once restored.
    return settings.c_lflag & (ICANON | ECHO);
}

// A pseudo-terminal pair: the tests change the settings of its terminal end.
struct PseudoTerminal {
    PseudoTerminal() {
        controller = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
        if (!controller || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return;
        terminal = UniqueFd(::open(::ptsname(controller.get()), O_RDWR | O_NOCTTY));
        if (!terminal) return;
        termios settings{};
        ::tcgetattr(terminal.get(), &settings);
        // Both flags are switched on first so that the guard's change and its reversal are
        // visible.
        settings.c_lflag |= ICANON | ECHO;
        ::tcsetattr(terminal.get(), TCSANOW, &settings);
    }
    UniqueFd controller;
    UniqueFd terminal;
};

}  // namespace

TEST(TerminalModeGuard, PutsSettingsBackWhenItEndsAndIgnoresOtherFiles) {
    PseudoTerminal pty;
    if (!pty.terminal) GTEST_SKIP() << "no pseudo-terminal here";
    {
        TerminalModeGuard guard(pty.terminal.get(), noEcho);
        EXPECT_TRUE(guard.active());
        EXPECT_EQ(localFlags(pty.terminal.get()), 0u);
    }
    EXPECT_EQ(localFlags(pty.terminal.get()), tcflag_t(ICANON | ECHO));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    UniqueFd reader(pipeEnds[0]), writer(pipeEnds[1]);
    // A pipe is not a terminal, so the guard never applies its change.
    EXPECT_FALSE(TerminalModeGuard(reader.get(), noEcho).active());
}

// A process ended by SIGTERM while its terminal is raw leaves it as it found it.
TEST(TerminalModeGuard, PutsSettingsBackWhenTheProcessIsTerminated) {
    PseudoTerminal pty;
    if (!pty.terminal) GTEST_SKIP() << "no pseudo-terminal here";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child the guard is never destroyed, because the child only leaves through the signal.
    if (child == 0) {
        installTerminationCleanup();
        TerminalModeGuard guard(pty.terminal.get(), noEcho);
        // 'y' only when the guard is active and the flags really were cleared.
        const char mark = guard.active() && localFlags(pty.terminal.get()) == 0 ? 'y' : 'n';
        if (::write(ready[1], &mark, 1) != 1) std::_Exit(2);
        // The child waits for SIGTERM here, so only the termination handler can put the settings
        // back.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(mark, 'y');
    EXPECT_EQ(localFlags(pty.terminal.get()), 0u);  // raw while the child runs
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The settings are back although the child died of the signal and never ran the guard's
    // destructor.
    EXPECT_EQ(localFlags(pty.terminal.get()), tcflag_t(ICANON | ECHO));
}
