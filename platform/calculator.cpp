#include "platform/calculator.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

extern char **environ;

namespace {

bool isExecutableFile(const std::string &path)
{
    struct stat st {};
    // stat, not lstat: a symlink to a program is a program.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// RAII for the spawn attribute objects, so that every return path frees them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ok = false;

    SpawnSetup()
    {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ok = true;
    }
    ~SpawnSetup()
    {
        if (ok) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

} // namespace

PathCalculatorLauncher::PathCalculatorLauncher()
    : candidates_{"gnome-calculator", "kcalc", "mate-calc", "galculator", "qalculate-gtk", "xcalc"}
{
}

PathCalculatorLauncher::PathCalculatorLauncher(std::vector<std::string> candidates)
    : candidates_(std::move(candidates))
{
}

std::string PathCalculatorLauncher::findCalculator() const
{
    // Read now, not at construction: PATH may change while the program runs.
    const char *pathVariable = std::getenv("PATH");
    if (!pathVariable)
        return {};
    const std::string_view path(pathVariable);
    for (const std::string &name : candidates_) {
        if (name.empty() || name.find('/') != std::string::npos)
            continue;
        std::size_t begin = 0;
        while (begin <= path.size()) {
            std::size_t end = path.find(':', begin);
            if (end == std::string_view::npos)
                end = path.size();
            const std::string_view dir = path.substr(begin, end - begin);
            begin = end + 1;
            // An empty or relative entry means "relative to the working
            // directory", which is no place to pick a program from.
            if (dir.empty() || dir.front() != '/')
                continue;
            std::string candidate(dir);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (isExecutableFile(candidate))
                return candidate;
        }
    }
    return {};
}

void PathCalculatorLauncher::launch()
{
    const std::string program = findCalculator();
    if (program.empty())
        return;

    SpawnSetup setup;
    if (!setup.ok)
        return;
    if (posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
        0)
        return;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Our X connection, sound device and the like are none of its business.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    // Its own session, so that closing our terminal does not take it along,
    // and plain signal handling whatever our threads block or ignore.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    if (posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                     POSIX_SPAWN_SETSIGDEF) != 0)
        return;

    std::string argv0 = program;
    char *argv[] = {argv0.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ) != 0)
        return;

    // It stays our child, so someone must collect its exit status or it
    // lingers as a zombie; fork()ing twice instead is unsafe with threads.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the status stays uncollected until we exit.
    }
}
