// SPDX-License-Identifier: GPL-3.0-or-later
// match_recording FILE FREQUENCY AMPLITUDE...
// Checks a recording of the tone (raw s16le stereo at 44100 Hz, as parecord
// writes it) against the worker's synthesis, bit for bit across every
// buffer seam, the amplitude stepping through the levels given. For tests
// whose program plays the tone in another process, such as the Windows build
// under Wine. Exits 0 when every frame of sound matches, 1 when not, 2 on a
// usage error.
#include "tone_recording.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: match_recording FILE FREQUENCY AMPLITUDE...\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "match_recording: %s can't be read\n", argv[1]);
        return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> stereo(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i])
                                              | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    const std::int32_t frequency = std::atoi(argv[2]);
    std::vector<std::int32_t> amplitudes;
    for (int i = 3; i < argc; ++i)
        amplitudes.push_back(std::atoi(argv[i]));

    const ToneMatch match = matchRecordedTone(stereo, frequency, amplitudes, 100000, 4096);
    std::printf("recorded %zu frames, %zu of them tone; the first %zu frames of the stream not heard; "
                "%zu frames in a row match the synthesis; the left channel is %s\n",
                stereo.size() / 2, match.toneFrames, match.streamStart, match.matchedFrames,
                match.leftSilent ? "silent" : "not silent");
    for (std::size_t level = 1; level < match.levelStarts.size(); ++level)
        if (match.levelStarts[level])
            std::printf("level %d heard from recording frame %zu\n", amplitudes[level], *match.levelStarts[level]);
    if (!match.found || !match.mismatch.empty() || !match.leftSilent || match.matchedFrames != match.toneFrames) {
        std::printf("MISMATCH: %s\n",
                    match.mismatch.empty() ? "the left channel is not silent" : match.mismatch.c_str());
        return 1;
    }
    return 0;
}
