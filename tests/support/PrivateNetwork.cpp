/*
 * Moves the calling thread into a new network namespace and brings its loopback interface up over
 * a throwaway datagram socket, reading the flags first so that setting IFF_UP keeps the others.
 */
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lumo::test
{
bool enterPrivateNetwork()
{
    if (::unshare (CLONE_NEWNET) != 0)
        return false;

    const auto s = ::socket (AF_INET, SOCK_DGRAM, 0);
    ifreq loopback {};
    std::strncpy (loopback.ifr_name, "lo", IFNAMSIZ - 1);
    auto up = s >= 0 && ::ioctl (s, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags |= IFF_UP;
    up = up && ::ioctl (s, SIOCSIFFLAGS, &loopback) == 0;

    if (s >= 0)
        ::close (s);
    return up;
}
} // namespace lumo::test
