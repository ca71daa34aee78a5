#include "BareXServer.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace lumo::test
{
namespace
{
// What Xvfb writes to the descriptor given with -displayfd once it accepts
// clients: its display number and a newline. Empty when it does not in time.
juce::String readDisplayNumber (int fd, int timeoutMilliseconds)
{
    std::string text;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (text.find ('\n') == std::string::npos && text.size() < 16)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return {};
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, (int) (deadline - now)) <= 0)
            return {};
        char buffer[16];
        const auto n = read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            return {};
        text.append (buffer, (size_t) n);
    }
    const auto number = juce::String (text).trim();
    return number.containsOnly ("0123456789") && number.isNotEmpty() ? number : juce::String();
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
    const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-terminate", nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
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
    if (number.isEmpty())
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        error = "Xvfb did not report a display";
        return;
    }

    display = XOpenDisplay ((":" + number).toRawUTF8());
    if (display == nullptr)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        error = "no connection to Xvfb on :" + number;
        return;
    }

    const auto* previous = std::getenv ("DISPLAY");
    hadDisplay = previous != nullptr;
    previousDisplay = juce::String::fromUTF8 (previous);
    setenv ("DISPLAY", (":" + number).toRawUTF8(), 1);
}

BareXServer::~BareXServer()
{
    if (display == nullptr)
        return;

    XCloseDisplay (static_cast<Display*> (display));
    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    if (hadDisplay)
        setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
    else
        unsetenv ("DISPLAY");
}

bool BareXServer::lacksName (const char* atomName) const
{
    return display != nullptr && XInternAtom (static_cast<Display*> (display), atomName, True) == None;
}
} // namespace lumo::test
