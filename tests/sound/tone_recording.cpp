// SPDX-License-Identifier: GPL-3.0-or-later
#include "tone_recording.h"

#include "sound/channel_settings.h"
#include "sound/tone.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
constexpr auto kStopLimit = std::chrono::seconds(5);
// Frames compared when looking for the tone's start; enough to rule out
// a chance match of a tone that repeats only once a second or more slowly.
constexpr std::size_t kAlignFrames = 512;
} // namespace

ToneRecorder::~ToneRecorder()
{
    stop();
}

bool ToneRecorder::start(const std::string &sink, std::string &error)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string device = sink + ".monitor";
    std::vector<std::string> arguments{"parecord",       "--latency-msec=10", "-d",           device,
                                       "--format=s16le", "--channels=2",      "--rate=44100", "--raw"};
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const int spawned = posix_spawnp(&pid_, "parecord", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        pid_ = -1;
        error = std::string("parecord could not be started: ") + std::strerror(spawned);
        return false;
    }
    reader_ = std::thread([this, fd = pipeEnds[0]] { read(fd); });
    return true;
}

void ToneRecorder::read(int fd)
{
    std::uint8_t chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), chunk, chunk + got);
        const std::size_t whole = pending_.size() / 2;
        for (std::size_t i = 0; i < whole; ++i)
            samples_.push_back(static_cast<std::int16_t>(pending_[2 * i] | (pending_[2 * i + 1] << 8)));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole * 2));
        arrivals_.push_back({now, samples_.size() / 2});
        arrived_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

void ToneRecorder::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGINT);
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, kStopLimit, [this] { return ended_; }))
            kill(pid_, SIGKILL);
    }
    if (reader_.joinable())
        reader_.join();
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::optional<std::size_t> ToneRecorder::waitForSound(std::size_t from, SteadyTime deadline) const
{
    std::unique_lock lock(mutex_);
    std::size_t checked = from;
    std::optional<std::size_t> found;
    arrived_.wait_until(lock, deadline, [&] {
        for (; 2 * checked + 1 < samples_.size(); ++checked)
            if (samples_[2 * checked + 1] != 0) {
                found = checked;
                return true;
            }
        return ended_;
    });
    return found;
}

bool ToneRecorder::waitForDataAfter(SteadyTime time, SteadyTime deadline) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_until(lock, deadline, [&] { return !arrivals_.empty() && arrivals_.back().time > time; });
}

std::vector<std::int16_t> ToneRecorder::samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

std::optional<SteadyTime> ToneRecorder::arrivalOf(std::size_t frame) const
{
    std::lock_guard lock(mutex_);
    const auto piece = std::find_if(arrivals_.begin(), arrivals_.end(),
                                    [frame](const Arrival &arrival) { return arrival.frames > frame; });
    if (piece == arrivals_.end())
        return std::nullopt;
    return piece->time;
}

std::vector<std::int16_t> synthesiseRightChannel(std::int32_t frequency, const std::vector<std::int32_t> &amplitudes,
                                                 const std::vector<std::size_t> &levelOfBuffer)
{
    std::vector<std::int16_t> right(levelOfBuffer.size() * kFramesPerBuffer);
    double time = 0.0;
    for (std::size_t b = 0; b < levelOfBuffer.size(); ++b)
        synthesizeChannel(right.data() + b * kFramesPerBuffer, Sine, frequency, amplitudes.at(levelOfBuffer[b]),
                          static_cast<std::int32_t>(2 * kFramesPerBuffer), time);
    return right;
}

namespace {
// One buffer of the tone at every level, from the clock the buffer starts at.
class BufferSynthesiser {
public:
    BufferSynthesiser(std::int32_t frequency, const std::vector<std::int32_t> &amplitudes)
        : frequency_(frequency), amplitudes_(amplitudes)
    {
    }
    // Buffer b's samples at level l; the clock doesn't depend on the level.
    const std::vector<std::int16_t> &buffer(std::size_t b, std::size_t level)
    {
        while (clocks_.size() <= b) {
            double time = clocks_.empty() ? 0.0 : clocks_.back();
            std::vector<std::int16_t> scratch(kFramesPerBuffer);
            if (!clocks_.empty())
                synthesizeChannel(scratch.data(), Sine, frequency_, 0, static_cast<std::int32_t>(2 * kFramesPerBuffer),
                                  time);
            clocks_.push_back(time);
        }
        const auto key = std::make_pair(b, level);
        if (cacheKey_ != key) {
            double time = clocks_[b];
            cache_.assign(kFramesPerBuffer, 0);
            synthesizeChannel(cache_.data(), Sine, frequency_, amplitudes_.at(level),
                              static_cast<std::int32_t>(2 * kFramesPerBuffer), time);
            cacheKey_ = key;
        }
        return cache_;
    }

private:
    const std::int32_t frequency_;
    const std::vector<std::int32_t> &amplitudes_;
    std::vector<double> clocks_;
    std::pair<std::size_t, std::size_t> cacheKey_{SIZE_MAX, SIZE_MAX};
    std::vector<std::int16_t> cache_;
};

std::int16_t rightAt(const std::vector<std::int16_t> &stereo, std::size_t frame)
{
    return stereo[2 * frame + 1];
}
} // namespace

ToneMatch matchRecordedTone(const std::vector<std::int16_t> &stereo, std::int32_t frequency,
                            const std::vector<std::int32_t> &amplitudes, std::size_t maxBuffers,
                            std::size_t maxDroppedFrames)
{
    ToneMatch match;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t f = 0; f < frames; ++f)
        match.leftSilent = match.leftSilent && stereo[2 * f] == 0;

    std::size_t firstSound = 0;
    while (firstSound < frames && rightAt(stereo, firstSound) == 0)
        ++firstSound;
    if (firstSound == frames) {
        match.mismatch = "the recording is silent";
        return match;
    }
    std::size_t lastSound = frames - 1;
    while (rightAt(stereo, lastSound) == 0)
        --lastSound;

    // The first frames heard may be any of the first few of the stream: the
    // stream frame that sounds first lines up with the recording's first sound.
    const std::vector<std::int16_t> start = synthesiseRightChannel(
        frequency, amplitudes, std::vector<std::size_t>((maxDroppedFrames + kAlignFrames) / kFramesPerBuffer + 2, 0));
    for (std::size_t dropped = 0; dropped <= maxDroppedFrames && !match.found; ++dropped) {
        std::size_t streamSound = dropped;
        while (streamSound < start.size() && start[streamSound] == 0)
            ++streamSound;
        if (streamSound - dropped > firstSound || streamSound + kAlignFrames > start.size())
            continue;
        const std::size_t recordingStart = firstSound - (streamSound - dropped);
        const std::size_t compared = std::min(kAlignFrames, frames - recordingStart);
        bool same = true;
        for (std::size_t k = 0; k < compared && same; ++k)
            same = rightAt(stereo, recordingStart + k) == start[dropped + k];
        if (same) {
            match.found = true;
            match.recordingStart = recordingStart;
            match.streamStart = dropped;
        }
    }
    if (!match.found) {
        match.mismatch = "the tone's start matches none of the first " + std::to_string(maxDroppedFrames + 1)
                         + " frames of the synthesised tone";
        return match;
    }
    match.toneFrames = lastSound + 1 - match.recordingStart;

    // Walk the stream buffer by buffer, as far as the recording has sound.
    BufferSynthesiser synthesiser(frequency, amplitudes);
    match.levelStarts.assign(amplitudes.size(), std::nullopt);
    match.levelStarts[0] = match.recordingStart;
    std::size_t level = 0;
    const std::size_t streamEnd = match.streamStart + match.toneFrames;
    for (std::size_t b = match.streamStart / kFramesPerBuffer; b * kFramesPerBuffer < streamEnd; ++b) {
        if (b >= maxBuffers) {
            match.mismatch = "the recording holds more than " + std::to_string(maxBuffers) + " buffers of sound";
            return match;
        }
        const std::size_t from = std::max(b * kFramesPerBuffer, match.streamStart);
        const std::size_t to = std::min((b + 1) * kFramesPerBuffer, streamEnd);
        // Frames of this buffer that equal the buffer at a level, from `from`.
        const auto agreeing = [&](std::size_t l) {
            const std::vector<std::int16_t> &expected = synthesiser.buffer(b, l);
            std::size_t f = from;
            while (f < to
                   && rightAt(stereo, match.recordingStart + f - match.streamStart)
                          == expected[f - b * kFramesPerBuffer])
                ++f;
            return f - from;
        };
        std::size_t agree = agreeing(level);
        if (agree < to - from && level + 1 < amplitudes.size()) {
            const std::size_t agreeNext = agreeing(level + 1);
            if (agreeNext == to - from || agreeNext > agree) {
                ++level;
                agree = agreeNext;
                match.levelStarts[level] = match.recordingStart + from - match.streamStart;
            }
        }
        match.levelOfBuffer.push_back(level);
        match.matchedFrames += agree;
        if (agree < to - from) {
            const std::size_t stream = from + agree;
            match.mismatch = "stream frame " + std::to_string(stream) + " (buffer " + std::to_string(b) + ", level "
                             + std::to_string(level) + ") differs: recorded "
                             + std::to_string(rightAt(stereo, match.recordingStart + stream - match.streamStart));
            return match;
        }
    }
    return match;
}
