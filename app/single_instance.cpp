#include "app/single_instance.h"

#include "platform/diagnostics.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
constexpr char kRaised = 'r';
constexpr std::size_t kLongestReadableName = 100; // sun_path holds 107 after the leading NUL

std::string x11Key(std::string display)
{
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return display;
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    // The screen number picks a screen of the same server.
    if (const auto dot = number.find('.'); dot != std::string::npos)
        number.erase(dot);
    if (host == "unix")
        host.clear();
    return host + ':' + number;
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

socklen_t abstractAddress(const std::string &name, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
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
} // namespace

std::string desktopLockName(unsigned userId, const char *x11Display, const char *waylandDisplay,
                            const char *runtimeDir)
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

SingleInstance::SingleInstance(std::string lockName) : name_(std::move(lockName)) {}

SingleInstance::~SingleInstance()
{
    notifier_.reset();
    if (listener_ >= 0)
        ::close(listener_);
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    sockaddr_un address;
    const socklen_t length = abstractAddress(name_, address);
    const auto deadline = Clock::now() + patience;
    const auto retry = [&] {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
        return true;
    };
    for (;;) {
        const int lock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (lock < 0) {
            // No lock to be had: better one lab unguarded than none.
            qCWarning(lcSingleInstance, "No lock, the lab runs unguarded: socket: %s", std::strerror(errno));
            return Claim::Held;
        }
        if (::bind(lock, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(lock, 16) == 0) {
            listener_ = lock;
            qCDebug(lcSingleInstance, "Lock %s claimed", name_.c_str());
            return Claim::Held;
        }
        const int bindError = errno;
        ::close(lock);
        if (bindError != EADDRINUSE) {
            qCWarning(lcSingleInstance, "No lock %s, the lab runs unguarded: %s", name_.c_str(),
                      std::strerror(bindError));
            return Claim::Held;
        }

        const int asker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (asker < 0) {
            qCWarning(lcSingleInstance, "The holder of %s cannot be asked, the lab runs unguarded: socket: %s",
                      name_.c_str(), std::strerror(errno));
            return Claim::Held;
        }
        if (::connect(asker, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            // Refused: the holder has just let go. Would block: its backlog is full.
            qCDebug(lcSingleInstance, "The holder of %s refused the call (%s); trying again", name_.c_str(),
                    std::strerror(errno));
            ::close(asker);
            if (!retry())
                return busy();
            continue;
        }
        if (!peerIsUs(asker)) {
            // Someone else's socket under our name must not keep the lab from running.
            qCWarning(lcSingleInstance, "Lock %s is held by another user's process: the lab runs unguarded",
                      name_.c_str());
            ::close(asker);
            return Claim::Held;
        }
        pollfd answer = {asker, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&answer, 1, millisecondsUntil(deadline));
        while (ready < 0 && errno == EINTR);
        char reply = 0;
        const auto got = ready > 0 ? ::read(asker, &reply, 1) : -1;
        ::close(asker);
        if (got == 1 && reply == kRaised) {
            qCDebug(lcSingleInstance, "Another lab holds %s and raised its window", name_.c_str());
            return Claim::Raised;
        }
        // Closed without an answer: the holder is closing; take the lock once it is gone.
        if (ready > 0)
            qCDebug(lcSingleInstance, "The holder of %s is closing; waiting for it to let go", name_.c_str());
        if (ready == 0 || !retry())
            return busy();
    }
}

SingleInstance::Claim SingleInstance::busy() const
{
    qCWarning(lcSingleInstance, "Another lab holds %s and does not answer", name_.c_str());
    return Claim::Busy;
}

void SingleInstance::answerWith(std::function<bool()> raise)
{
    if (listener_ < 0)
        return;
    raise_ = std::move(raise);
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { answerPending(); });
    // Newcomers that came while the window was being made are waiting already.
    answerPending();
}

void SingleInstance::stopAnswering()
{
    notifier_.reset();
}

void SingleInstance::answerPending()
{
    for (;;) {
        const int newcomer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (newcomer < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                qCWarning(lcSingleInstance, "A newcomer was not taken in: accept: %s", std::strerror(errno));
            return;
        }
        if (!peerIsUs(newcomer)) {
            qCWarning(lcSingleInstance, "A process of another user knocked at %s and was turned away", name_.c_str());
            ::close(newcomer);
            continue;
        }
        if (!raise_()) {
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

void bringToFront(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    // An open modal box must not end up behind the window it blocks.
    QWidget *front = window;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        front = modal;
    }
    front->activateWindow();
    // The offscreen platform offers the X11 interface too, without a connection.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection()) {
        xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(front->winId()),
                            XCB_CURRENT_TIME);
        xcb_flush(x11->connection());
    }
}
