// Every bundle created, processed and destroyed as a host built on the SDK's
// hosting code does it, with no editor opened, must start no program: a fork
// on the host's thread stalls it for hundreds of milliseconds, and the pages
// it shares copy on write under the audio threads afterwards. JUCE does that
// the first time something makes its Desktop (it asks a settings program
// whether the theme is dark), so this also catches a processor that owns a
// window-system object.
//
// The watch sits in the kernel: a seccomp filter on the thread that runs the
// tests, inherited by every thread it or a bundle starts, hands each way of
// starting a process (fork, vfork, clone without CLONE_THREAD, execve, and so
// posix_spawn, system and popen) to the main thread, which counts it and fails
// the call. A notification, not a signal: posix_spawn blocks every signal
// around its clone, and the kernel kills a process whose trap signal is
// blocked. clone3 answers ENOSYS, so that the C library falls back to clone,
// whose flags the filter can read. The process links no JUCE, and the main
// thread, which the filter leaves alone, only watches (and exits: a
// sanitizer's leak check clones there).
#include "RawBundleCycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using lumo::test::SuiteBundle;
using lumo::test::TeardownOrder;

namespace
{
// What the main thread was told of: each call with the thread that made it.
// Written while the caller waits inside fork, which holds the C library's
// allocator and stdio locks: no allocation, no stdio, no lock here.
struct Call
{
    long nr;
    char thread[17]; // a name of up to 15 characters, its line's end, and the terminator
};
Call calls[64];
std::atomic<int> attempts { 0 };

void record (long nr, int thread)
{
    const auto n = attempts.load (std::memory_order_relaxed);
    if (n < (int) std::size (calls))
    {
        auto& call = calls[n];
        call = { nr, {} };
        char path[48] = "/proc/self/task/", digits[12];
        int length = 0;
        for (auto t = (unsigned) thread; length == 0 || t > 0; t /= 10)
            digits[length++] = (char) ('0' + t % 10);
        auto* end = path + std::strlen (path);
        while (length > 0)
            *end++ = digits[--length];
        std::strcpy (end, "/comm");
        if (const auto fd = ::open (path, O_RDONLY); fd >= 0)
        {
            const auto got = ::read (fd, call.thread, sizeof (call.thread) - 1);
            call.thread[std::max<ssize_t> (got, 1) - 1] = '\0'; // without the line's end
            ::close (fd);
        }
    }
    attempts.store (n + 1, std::memory_order_release);
}

std::string describe (int from, int to)
{
    std::string text;
    for (auto i = from; i < std::min (to, (int) std::size (calls)); ++i)
    {
        const auto nr = calls[i].nr;
        text += (nr == SYS_fork ? std::string ("fork") : nr == SYS_vfork ? std::string ("vfork")
                 : nr == SYS_clone ? std::string ("clone of a new process") : nr == SYS_execve ? std::string ("execve")
                 : nr == SYS_execveat ? std::string ("execveat") : "system call " + std::to_string (nr))
              + " on thread \"" + calls[i].thread + "\"; ";
    }
    return text;
}

// Installs the filter on the calling thread (the threads it starts from now
// on inherit it) and returns the descriptor its notifications come through,
// or -1 when the kernel refuses.
int watchForNewProcesses()
{
    constexpr auto nr = offsetof (seccomp_data, nr), arch = offsetof (seccomp_data, arch);
    constexpr auto firstArgument = offsetof (seccomp_data, args); // its low half, on x86-64
    constexpr auto notify = SECCOMP_RET_USER_NOTIF;
    sock_filter program[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, arch),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, notify), // another ABI: nothing here uses one
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, nr),
        BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, notify),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 5, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 4, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 3, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, notify),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, firstArgument),
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1), // a thread of this process
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, notify),
    };
    const sock_fprog filter { (unsigned short) std::size (program), program };
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return (int) ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
}

// The main thread's part: records each call the filter hands over and fails
// it, until the watched threads are done or gone.
void answerCalls (int listener, const std::atomic<bool>& done)
{
    seccomp_notif_sizes sizes {};
    if (::syscall (SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return;
    std::vector<char> request (std::max<size_t> (sizes.seccomp_notif, sizeof (seccomp_notif)));
    std::vector<char> response (std::max<size_t> (sizes.seccomp_notif_resp, sizeof (seccomp_notif_resp)));

    while (! done)
    {
        pollfd watch { listener, POLLIN, 0 };
        if (::poll (&watch, 1, 50) <= 0)
            continue;
        if ((watch.revents & POLLIN) == 0)
            return; // no thread under the filter is left

        std::fill (request.begin(), request.end(), 0);
        auto* call = reinterpret_cast<seccomp_notif*> (request.data());
        if (::ioctl (listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0)
            continue;
        record (call->data.nr, (int) call->pid);

        std::fill (response.begin(), response.end(), 0);
        auto* answer = reinterpret_cast<seccomp_notif_resp*> (response.data());
        answer->id = call->id;
        answer->error = -EPERM;
        ::ioctl (listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }
}

// Counts the attempts to start a process made while it lives.
class ProcessStarts
{
public:
    int count() const { return attempts.load (std::memory_order_acquire) - before; }
    std::string seen() const { return describe (before, attempts.load()); }

private:
    int before = attempts.load();
};

// The watch sees every way a library starts a program, and threads still start.
TEST (ChildProcessWatch, SeesEveryWayOfStartingAProgram)
{
    const auto reap = [] (pid_t child) {
        if (child == 0)
            ::_exit (0);
        if (child > 0)
            ::waitpid (child, nullptr, 0);
    };
    char* const arguments[] = { const_cast<char*> ("/bin/true"), nullptr };
    const std::pair<const char*, std::function<void()>> ways[] = {
        { "fork", [&] { reap (::fork()); } },
        { "vfork", [&] { reap (::vfork()); } },
        { "posix_spawn", [&] {
              pid_t child = 0;
              if (::posix_spawn (&child, "/bin/true", nullptr, nullptr, arguments, environ) == 0)
                  ::waitpid (child, nullptr, 0);
          } },
        { "system", [] { [[maybe_unused]] const auto status = std::system ("/bin/true"); } },
        { "execve", [&] { ::execve ("/nonexistent/program", arguments, environ); } }, // were it not caught, it fails
    };
    for (const auto& [name, start] : ways)
    {
        ProcessStarts starts;
        start();
        EXPECT_GE (starts.count(), 1) << name << " went unseen";
    }

    ProcessStarts starts;
    std::atomic<bool> ran { false };
    std::thread ([&] { ran = true; }).join();
    EXPECT_TRUE (ran);
    EXPECT_EQ (starts.count(), 0) << starts.seen();
}

class BundleChildProcess : public lumo::test::RawBundleTest
{
};

TEST_P (BundleChildProcess, StartsNoProgramWithNoEditorOpen)
{
    const auto& bundle = GetParam();
    // Hosts differ: JUCE's terminates the controller first, Ardour the component.
    for (const auto order : { TeardownOrder::controllerFirst, TeardownOrder::componentFirst })
    {
        ProcessStarts starts;
        const auto cycle = lumo::test::runRawBundleCycle (bundle, 20, order);
        ASSERT_EQ (cycle.error, "");
        EXPECT_EQ (starts.count(), 0) << bundle.name << " started a program: " << starts.seen();
    }
}

INSTANTIATE_TEST_SUITE_P (EveryBundle, BundleChildProcess, ::testing::ValuesIn (lumo::test::suiteBundles()),
                          [] (const ::testing::TestParamInfo<SuiteBundle>& row) { return std::string (row.param.name); });
} // namespace

int main (int argc, char** argv)
{
    // Here, where no filter watches: the display's server is a program.
    if (! lumo::test::enterOwnNetworkAndDisplay())
        return 1;
    ::testing::InitGoogleTest (&argc, argv);

    int result = 1;
    std::atomic<bool> done { false };
    std::promise<int> listener;
    std::thread watched ([&] {
        ::pthread_setname_np (::pthread_self(), "host"); // named in the failures
        const auto fd = watchForNewProcesses();
        listener.set_value (fd >= 0 ? fd : -errno);
        if (fd >= 0)
            result = RUN_ALL_TESTS();
        done = true;
    });

    const auto fd = listener.get_future().get();
    if (fd < 0)
        std::fprintf (stderr, "the kernel refused the seccomp filter: %s\n", std::strerror (-fd));
    else
        answerCalls (fd, done);
    watched.join();
    if (fd >= 0)
        ::close (fd); // a call a bundle's thread makes from now on fails with ENOSYS
    return result;
}
