#include "cli/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/seam.h"

namespace qm::cli {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the list's states");
static_assert(decltype(support::AbortState)::is_always_lock_free, "the handler sets it");

enum SlotState : int { Free = 0, Filling = 1, Registered = 2 };

struct Slot {
    std::atomic<int> state{Free};
    char path[MaxCleanupPathLength];
};

Slot slots[MaxCleanupPaths];
std::atomic<int> interrupts{0};
std::atomic<int> toolGroups[MaxToolGroups];

// Deep enough for a runtime folder with a device folder and its socket.
constexpr int MaxDepth = 6;

bool removeEntry(int parentFd, const char* name, int depth) noexcept;

// Empties an open folder. Reading goes on after removals, so the folder is
// read again from its start until a pass removes nothing more.
void removeContents(int folderFd, int depth) noexcept
{
    alignas(struct dirent64) char buffer[2048];
    for (int pass = 0; pass < 64; ++pass) {
        if (::lseek(folderFd, 0, SEEK_SET) != 0) return;
        bool removed = false;
        for (;;) {
            const ssize_t n = ::getdents64(folderFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (removeEntry(folderFd, name, depth)) removed = true;
            }
        }
        if (!removed) return;
    }
}

bool removeEntry(int parentFd, const char* name, int depth) noexcept
{
    // Whatever is not a folder (a link to one included) goes at once.
    if (::unlinkat(parentFd, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (depth > 0) {
        const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            removeContents(fd, depth - 1);
            ::close(fd);
        }
    }
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

extern "C" void onSignal(int sig)
{
    if (sig == SIGINT && interrupts.fetch_add(1) == 0) {
        support::AbortState = 1;  // the running loop notices and ends cleanly
        return;
    }
    // A tool in a process group of its own would outlive the program.
    for (auto& group : toolGroups) {
        const int pgid = group.load();
        if (pgid > 0) ::kill(-pgid, SIGKILL);
    }
    removeRegisteredPaths();
    // Ends the process as the signal would have: the shell and the parent see it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void registerToolGroup(int processGroup, bool running)
{
    for (auto& group : toolGroups) {
        int expected = running ? 0 : processGroup;
        if (group.compare_exchange_strong(expected, running ? processGroup : 0)) return;
    }
}

int registerCleanup(const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.size() >= MaxCleanupPathLength) return -1;
    for (int i = 0; i < MaxCleanupPaths; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(Registered, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregisterCleanup(int handle)
{
    if (handle >= 0 && handle < MaxCleanupPaths) slots[handle].state.store(Free, std::memory_order_release);
}

void removeRegisteredPaths() noexcept
{
    const int savedErrno = errno;
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == Registered) removeEntry(AT_FDCWD, slot.path, MaxDepth);
    errno = savedErrno;
}

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time in this thread: a SIGTERM during a removal waits for it.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace qm::cli
