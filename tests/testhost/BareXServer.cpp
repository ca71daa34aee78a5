/*
 * Starts a private Xvfb, learns its display number through a pipe handed over with -displayfd,
 * keeps one Xlib connection open to it and points DISPLAY at it. Any failure before that
 * connection exists leaves display null, stops a started server and stores a reason in error. The
 * destructor undoes the work only when the connection exists, and lacksName queries atoms over
 * that same connection.
 */
#include "BareXServer.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

extern char** environ;

namespace lumo::test
{
namespace
{
// What Xvfb writes to the descriptor given with -displayfd once it accepts
// clients: its display number and a newline. Empty when it does not in time.
std::string readDisplayNumber (int fd, int timeoutMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    // Reads until a newline or 16 bytes, with one deadline for the whole wait. With a 10000 ms
    // budget of which 3000 ms are spent, the next poll gets 7000 ms.
    while (text.find ('\n') == std::string::npos && text.size() < 16)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
            return {};
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, (int) left) <= 0)
            return {};
        char buffer[16];
        const auto n = read (fd, buffer, sizeof (buffer));
        // Zero means every write end has closed, as when Xvfb exits without writing a number.
        if (n <= 0)
            return {};
        text.append (buffer, (size_t) n);
    }
    const auto number = text.substr (0, text.find ('\n'));
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    // Only one or more decimal digits before the newline are accepted: "12\n" gives "12", while "
    // 12\n" or "\n" give an empty string.
    return ! number.empty() && std::all_of (number.begin(), number.end(), isDigit) ? number : std::string();
}
} // namespace

BareXServer::BareXServer()
{
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
    {
        error = "no pipe";
        return;
    }
    // Only Xvfb's end stays open across its exec.
    fcntl (fds[1], F_SETFD, 0);

    const auto fd = std::to_string (fds[1]);
    // -terminate makes Xvfb exit once its last client disconnects, and -nolisten tcp limits it to
    // local connections.
    const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-terminate", nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for Xvfb and returns an error number rather than setting errno.
    const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
    // With the parent's copy of the write end closed, read sees end of file when Xvfb exits
    // instead of waiting for the deadline.
    close (fds[1]);

    if (spawned != 0)
    {
        pid = -1;
        close (fds[0]);
        error = "Xvfb could not be started (scripts/setup.sh deps installs xvfb)";
        return;
    }

    const auto number = readDisplayNumber (fds[0], 10000);
    close (fds[0]);
    if (number.empty())
    {
        // The child is killed and reaped so it does not linger, and pid -1 records that there is
        // nothing left to stop.
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        error = "Xvfb did not report a display";
        return;
    }

    display = XOpenDisplay ((":" + number).c_str());
    if (display == nullptr)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        error = "no connection to Xvfb on :" + number;
        return;
    }

    // DISPLAY changes only once the connection works; its old value, and whether it existed at
    // all, are kept for the destructor.
    const auto* previous = std::getenv ("DISPLAY");
    hadDisplay = previous != nullptr;
    previousDisplay = previous != nullptr ? previous : "";
    setenv ("DISPLAY", (":" + number).c_str(), 1);
}

BareXServer::~BareXServer()
{
    // A failed start has already stopped its server and left DISPLAY untouched, so there is
    // nothing to undo.
    if (display == nullptr)
        return;

    // The connection closes before SIGTERM, so Xlib never sees the server vanish under an open
    // connection.
    XCloseDisplay (static_cast<Display*> (display));
    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    if (hadDisplay)
        setenv ("DISPLAY", previousDisplay.c_str(), 1);
    else
        unsetenv ("DISPLAY");
}

bool BareXServer::lacksName (const char* atomName) const
{
    // With only_if_exists set to True, XInternAtom returns None instead of creating the atom, so
    // the query does not name it itself. Without a server it answers false.
    return display != nullptr && XInternAtom (static_cast<Display*> (display), atomName, True) == None;
}
} // namespace lumo::test
