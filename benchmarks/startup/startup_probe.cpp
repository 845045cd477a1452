// SPDX-License-Identifier: GPL-3.0-or-later
// startup_probe SCALE PIXEL_X PIXEL_Y [--resident] -- PROGRAM [ARGS...]
//
// Starts PROGRAM and prints, on one line, the milliseconds from just before
// its exec to the map of its first top-level window as the X server reports
// it (MapNotify on the root), to its first paint (the first time the pixel
// at PIXEL_X, PIXEL_Y of that window, in logical pixels times SCALE, is no
// longer the black that a window without background shows before its
// client draws; read through the root, as a window larger than the screen
// refuses GetImage of its own), and, with --resident, its resident memory
// in kB 0.7 s after the map. Then it sends SIGTERM and waits for PROGRAM to
// end.
//
// No compositor or window manager may run on the display: the window must
// be a direct child of the root and its unpainted pixels the root's black.
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Failures print "error …" and leave the child to the caller's SIGTERM.
int fail(const char *why, pid_t child)
{
    std::printf("error %s\n", why);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    const bool resident = argc > 4 && std::strcmp(argv[4], "--resident") == 0;
    const int dashes = resident ? 5 : 4;
    if (argc < dashes + 2 || std::strcmp(argv[dashes], "--") != 0) {
        std::fprintf(stderr, "usage: %s SCALE PIXEL_X PIXEL_Y [--resident] -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    char **command = argv + dashes + 1;
    const double scale = std::atof(argv[1]);
    const int pixelX = static_cast<int>(std::atoi(argv[2]) * scale);
    const int pixelY = static_cast<int>(std::atoi(argv[3]) * scale);

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return fail("no X display", 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return fail("fork failed", 0);
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "exec %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }

    // The first mapped child of the root that is not override-redirect.
    xcb_window_t window = 0;
    double mapped = -1;
    while (window == 0) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                return fail("X connection lost", child);
            if (waitpid(child, nullptr, WNOHANG) == child)
                return fail("the program ended without a window", 0);
            if (msSince(start) > 10000)
                return fail("no window within 10 s", child);
            pollfd connectionFd{xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&connectionFd, 1, 10);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (map->event == root && !map->override_redirect) {
                mapped = msSince(start);
                window = map->window;
            }
        }
        std::free(event);
    }

    Reply<xcb_translate_coordinates_reply_t> where(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, pixelX, pixelY),
                                        nullptr),
        &std::free);
    if (!where)
        return fail("the window vanished", child);
    double painted = -1;
    while (msSince(start) - mapped < 5000) {
        const xcb_get_image_cookie_t cookie =
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, where->dst_x, where->dst_y, 1, 1, 0xffffffffu);
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection, cookie, nullptr), &std::free);
        if (image && xcb_get_image_data_length(image.get()) >= 3) {
            const uint8_t *data = xcb_get_image_data(image.get());
            if (data[0] | data[1] | data[2]) {
                painted = msSince(start);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (painted < 0)
        return fail("the window was never painted", child);

    long rss = -1;
    if (resident) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(mapped * 1000) + 700000));
        rss = residentKb(child);
    }

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    xcb_disconnect(connection);
    if (resident)
        std::printf("map_ms %.2f paint_ms %.2f rss_kb %ld\n", mapped, painted, rss);
    else
        std::printf("map_ms %.2f paint_ms %.2f\n", mapped, painted);
    return 0;
}
