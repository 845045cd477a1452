#include "platform/wave_out.h"
// placeholder, replaced by the sound work
namespace { struct NoWave : WaveOut { bool queryCapabilities() override { return false; } std::unique_ptr<WaveOutDevice> open(const PcmFormat &, AutoResetEvent &) override { return nullptr; } }; }
std::unique_ptr<WaveOut> makeAlsaWaveOut() { return std::make_unique<NoWave>(); }
