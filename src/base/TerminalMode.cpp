#include "base/TerminalMode.h"

#include <unistd.h>

#include <atomic>

namespace orrin {
namespace {

// Saved settings of the live guards, in fixed storage that a signal handler
// may read: a slot's settings are written before it is marked in use, and
// the mark is cleared only after its guard has put them back.
struct SavedMode {
    std::atomic<bool> inUse{false};
    int fd = -1;
    termios settings{};
};
constexpr int kSlots = 4;
SavedMode savedModes[kSlots];
std::atomic<bool> slotTaken[kSlots];

int takeSlot(int fd, const termios& settings) {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!slotTaken[i].compare_exchange_strong(expected, true)) continue;
        savedModes[i].fd = fd;
        savedModes[i].settings = settings;
        savedModes[i].inUse.store(true);
        return i;
    }
    return -1;  // more guards than slots: that one is put back by its destructor only
}

void releaseSlot(int slot) {
    savedModes[slot].inUse.store(false);
    slotTaken[slot].store(false);
}

}  // namespace

TerminalModeGuard::TerminalModeGuard(int fd, void (*change)(termios&), int when) : fd_(fd), when_(when) {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios changed = saved_;
    change(changed);
    slot_ = takeSlot(fd, saved_);
    active_ = ::tcsetattr(fd, when, &changed) == 0;
    if (!active_ && slot_ >= 0) {
        releaseSlot(slot_);
        slot_ = -1;
    }
}

TerminalModeGuard::~TerminalModeGuard() {
    // Put back before the slot is given up: a signal in between finds the
    // settings still listed and only puts them back once more.
    if (active_) ::tcsetattr(fd_, when_, &saved_);
    if (slot_ >= 0) releaseSlot(slot_);
}

void restoreTerminalModes() noexcept {
    for (SavedMode& mode : savedModes) {
        if (mode.inUse.load()) ::tcsetattr(mode.fd, TCSANOW, &mode.settings);
    }
}

}  // namespace orrin
