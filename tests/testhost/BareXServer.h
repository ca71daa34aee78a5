#pragma once

#include <string>

#include <sys/types.h>

namespace lumo::test
{
// An X server of the process's own (Xvfb on a free display number) with no
// window manager and no other client: nothing has named anything on it yet,
// as on a display a window manager has never run on. While alive, DISPLAY
// points at it, so create it before anything in the process opens a display,
// and let it go only after every connection to it has closed (a server that
// goes first ends the process through Xlib's I/O error handler): a static
// object, destroyed after main() has shut JUCE down, does, or one never
// destroyed. The server ends with the process, even one that crashes. No
// JUCE here: processes that host bundles without JUCE use it too.
class BareXServer
{
public:
    BareXServer();
    ~BareXServer();

    // False when Xvfb could not be started; the reason is in getError().
    bool isRunning() const noexcept { return display != nullptr; }
    const std::string& getError() const noexcept { return error; }

    // True while no client has named the atom on the server.
    bool lacksName (const char* atomName) const;

private:
    pid_t pid = -1;
    // Held open for the server's life: it ends when its last client goes.
    void* display = nullptr;
    std::string error, previousDisplay;
    bool hadDisplay = false;

    BareXServer (const BareXServer&) = delete;
    BareXServer& operator= (const BareXServer&) = delete;
};
} // namespace lumo::test
