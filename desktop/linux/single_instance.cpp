// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/linux/single_instance.h"

#include "base/logging.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
constexpr char kRaised = 'r';
constexpr std::size_t kLongestMessage = 2048;
// How long the holder waits for a newcomer's message, which it sends as
// soon as it is connected; one that says nothing in time is raised without.
constexpr int kMessagePatienceMs = 300;
constexpr std::size_t kLongestReadableName = 100;
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// One key per X server however it is spelt (":081", "unix/:81", ":81.0"
// and "unix:81" are one server), read by xcb's own parser, as Qt's
// connection reads it. A name xcb can't read is kept as it is: it names
// no server the lab can run on anyway.
std::string x11Key(const char *display)
{
    char *host = nullptr;
    int number = 0;
    if (!xcb_parse_display(display, &host, &number, nullptr))
        return display;
    std::string key(host);
    std::free(host);
    if (key == "unix")
        key.clear();
    return key + ':' + std::to_string(number);
}

std::string fnv1a(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

socklen_t socketAddress(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(path.size(), kLongestSocketPath);
    std::memcpy(address.sun_path, path.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
}

// Only a directory that is the user's own and closed to everybody else
// keeps others from taking the lock's place or posing as the lab. lstat:
// a symbolic link could point anywhere, whoever made it.
bool isPrivateDirectory(const std::string &path, unsigned userId, std::string &why)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    char text[64];
    if (!S_ISDIR(info.st_mode))
        why = "not a directory";
    else if (info.st_uid != userId)
        why = (std::snprintf(text, sizeof text, "owned by user %u", static_cast<unsigned>(info.st_uid)), text);
    else if ((info.st_mode & 0777) != 0700)
        why =
            (std::snprintf(text, sizeof text, "mode %03o, not 700", static_cast<unsigned>(info.st_mode & 0777)), text);
    else
        return true;
    return false;
}

bool peerIsUs(int socket)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
bool sendAll(int socket, const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The newcomer's message, up to its empty last line, its close or the deadline.
std::string readMessage(int socket)
{
    std::string message;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kMessagePatienceMs);
    while (message.size() < kLongestMessage && message.find("\n\n") == std::string::npos) {
        pollfd ready = {socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, millisecondsUntil(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[512];
        const auto n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    return message;
}

} // namespace

std::string desktopLockName(unsigned userId, const char *x11Display, const char *waylandDisplay, const char *runtimeDir)
{
    // X11 first: that is the display whose mode is switched.
    std::string key;
    if (x11Display && *x11Display)
        key = "x" + x11Key(x11Display);
    else if (waylandDisplay && *waylandDisplay)
        key = waylandDisplay[0] == '/' ? std::string("w") + waylandDisplay
                                       : std::string("w") + (runtimeDir ? runtimeDir : "") + '/' + waylandDisplay;
    else
        key = "-";
    std::string name = "wavelength-lab." + std::to_string(userId) + '.' + key;
    if (name.size() > kLongestReadableName)
        name = "wavelength-lab." + std::to_string(userId) + ".#" + fnv1a(key);
    return name;
}

std::string lockDirectory(unsigned userId, const char *runtimeDir, const std::string &sharedParent)
{
    std::string why;
    if (runtimeDir && runtimeDir[0] == '/') {
        if (isPrivateDirectory(runtimeDir, userId, why))
            return runtimeDir;
        qCWarning(lcSingleInstance, "XDG_RUNTIME_DIR %s is not used for the lock: %s", runtimeDir, why.c_str());
    }
    const std::string own = sharedParent + "/wavelength-lab-" + std::to_string(userId);
    if (::mkdir(own.c_str(), 0700) == 0) {
        // Our umask may have left the owner short; nobody else can have it yet.
        ::chmod(own.c_str(), 0700);
    } else if (errno != EEXIST) {
        qCWarning(lcSingleInstance, "No place for the lock, the lab runs unguarded: %s: %s", own.c_str(),
                  std::strerror(errno));
        return {};
    }
    // One that was there already may have been made by someone else, to
    // stop the lab or to pose as it: it is used only if it is as we make it.
    if (!isPrivateDirectory(own, userId, why)) {
        qCWarning(lcSingleInstance, "%s is not used for the lock (%s): the lab runs unguarded", own.c_str(),
                  why.c_str());
        return {};
    }
    return own;
}

LinuxSingleInstance::LinuxSingleInstance(const std::string &directory, const std::string &lockName)
{
    if (directory.empty())
        return;
    // A Wayland display's name holds slashes, and a socket's path is short.
    std::string file = lockName;
    if (file.find('/') != std::string::npos || directory.size() + 1 + file.size() > kLongestSocketPath)
        file = "wavelength-lab.#" + fnv1a(lockName);
    socketPath_ = directory + '/' + file;
    lockPath_ = socketPath_ + ".lock";
}

LinuxSingleInstance::~LinuxSingleInstance()
{
    notifier_.reset();
    // The socket goes while the lock is still ours, so that it never takes
    // a newcomer's socket along. The lock file stays: removing it would let
    // two starts lock two different files.
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(socketPath_.c_str());
    }
    if (lock_ >= 0)
        ::close(lock_);
}

Claim LinuxSingleInstance::claim(std::chrono::milliseconds patience, const Activation &activation)
{
    if (lock_ >= 0)
        return Claim::Held;
    if (socketPath_.empty())
        return unguarded("no private directory for it", 0);
    if (socketPath_.size() > kLongestSocketPath)
        return unguarded("its directory's name is too long for a socket", 0);
    const int lock = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return unguarded("open", errno);
    const auto giveUp = [lock](Claim claim) {
        ::close(lock);
        return claim;
    };
    sockaddr_un address;
    const socklen_t length = socketAddress(socketPath_, address);
    const auto deadline = Clock::now() + patience;
    const auto retry = [&] {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
        return true;
    };
    for (;;) {
        // Two starts at the same instant: the kernel lets one of them have it.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            lock_ = lock;
            qCDebug(lcSingleInstance, "Lock %s claimed", lockPath_.c_str());
            listen();
            return Claim::Held;
        }
        if (errno != EWOULDBLOCK)
            return giveUp(unguarded("flock", errno));

        const int asker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (asker < 0)
            return giveUp(unguarded("socket", errno));
        if (::connect(asker, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            // Refused or missing: the holder has not opened its socket yet, or
            // has just closed it. Would block: its backlog is full.
            qCDebug(lcSingleInstance, "The holder of %s refused the call (%s); trying again", lockPath_.c_str(),
                    std::strerror(errno));
            ::close(asker);
            if (!retry())
                return giveUp(busy());
            continue;
        }
        if (!peerIsUs(asker)) {
            // Nobody else can enter the directory; should it happen all the same, it is no answer.
            qCWarning(lcSingleInstance, "A process of another user answers at %s; not taken for the lab",
                      socketPath_.c_str());
            ::close(asker);
            if (!retry())
                return giveUp(busy());
            continue;
        }
        // Small enough for the socket's buffer: the holder reads it once it accepts.
        if (!sendAll(asker, activation.message()))
            qCDebug(lcSingleInstance, "The holder of %s did not take the activation: %s", lockPath_.c_str(),
                    std::strerror(errno));
        pollfd answer = {asker, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&answer, 1, millisecondsUntil(deadline));
        while (ready < 0 && errno == EINTR);
        char reply = 0;
        const auto got = ready > 0 ? ::read(asker, &reply, 1) : -1;
        ::close(asker);
        if (got == 1 && reply == kRaised) {
            qCDebug(lcSingleInstance, "Another lab holds %s and raised its window", lockPath_.c_str());
            return giveUp(Claim::Raised);
        }
        // Closed without an answer: the holder is closing; take the lock once it is gone.
        if (ready > 0)
            qCDebug(lcSingleInstance, "The holder of %s is closing; waiting for it to let go", lockPath_.c_str());
        if (ready == 0 || !retry())
            return giveUp(busy());
    }
}

void LinuxSingleInstance::listen()
{
    // A socket left here is a killed lab's: the lock is ours, and nobody
    // else can write in the directory.
    if (::unlink(socketPath_.c_str()) == 0)
        qCDebug(lcSingleInstance, "Removed %s, left by a lab that was killed", socketPath_.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    const socklen_t length = socketAddress(socketPath_, address);
    if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::listen(listener, 16) == 0) {
        listener_ = listener;
        return;
    }
    // Still the only lab; a second start just can't raise this one.
    qCWarning(lcSingleInstance, "Newcomers cannot reach this lab: %s: %s", socketPath_.c_str(), std::strerror(errno));
    if (listener >= 0)
        ::close(listener);
}

Claim LinuxSingleInstance::unguarded(const char *what, int error)
{
    // Better one lab unguarded than none.
    if (error)
        qCWarning(lcSingleInstance, "No lock %s, the lab runs unguarded: %s: %s", lockPath_.c_str(), what,
                  std::strerror(error));
    else
        qCWarning(lcSingleInstance, "No lock, the lab runs unguarded: %s", what);
    return Claim::Held;
}

Claim LinuxSingleInstance::busy() const
{
    qCWarning(lcSingleInstance, "Another lab holds %s and does not answer", lockPath_.c_str());
    return Claim::Busy;
}

void LinuxSingleInstance::answerWith(std::function<bool(const Activation &)> raise)
{
    if (listener_ < 0)
        return;
    raise_ = std::move(raise);
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { answerPending(); });
    // Newcomers that came while the window was being made are waiting already.
    answerPending();
}

void LinuxSingleInstance::stopAnswering()
{
    notifier_.reset();
}

void LinuxSingleInstance::answerPending()
{
    for (;;) {
        const int newcomer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (newcomer < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                qCWarning(lcSingleInstance, "A newcomer was not taken in: accept: %s", std::strerror(errno));
            return;
        }
        if (!peerIsUs(newcomer)) {
            qCWarning(lcSingleInstance, "A process of another user knocked at %s and was turned away",
                      socketPath_.c_str());
            ::close(newcomer);
            continue;
        }
        const Activation activation = Activation::fromMessage(readMessage(newcomer));
        qCDebug(lcSingleInstance, "A newcomer asks to raise the window (activation token: %s, startup id: %s)",
                activation.waylandToken.empty() ? "none" : activation.waylandToken.c_str(),
                activation.startupId.empty() ? "none" : activation.startupId.c_str());
        if (!raise_(activation)) {
            // Closing: later newcomers stay queued until the lock goes with the process.
            qCDebug(lcSingleInstance, "Closing: newcomers wait for the lock from now on");
            ::close(newcomer);
            notifier_->setEnabled(false);
            return;
        }
        // A newcomer that gave up meanwhile must not take us down with SIGPIPE.
        if (::send(newcomer, &kRaised, 1, MSG_NOSIGNAL) == 1)
            qCDebug(lcSingleInstance, "A newcomer was answered: the window is raised");
        else
            qCDebug(lcSingleInstance, "A newcomer gave up before the window was raised: %s", std::strerror(errno));
        ::close(newcomer);
    }
}
