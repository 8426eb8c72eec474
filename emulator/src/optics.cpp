/*
 * Turns light values into 16-bit detector counts. Prepare caches the configuration's dark signal
 * and noise level, a gain for the given voltage, and a per-pixel response profile. Signal then
 * applies these to each sample, adding pseudo-random noise from NextNoise. Prepare must run before
 * Signal. Once built, the profile is kept while its length equals anzPix.
 */
#include "optics.h"

#include <algorithm>
#include <cmath>

#include "device_config.h"

namespace lumora_emu {

// A power law of the voltage over gainReference: 800 V with reference 400 and exponent 2 gives 4.
// A voltage of zero or below gives 0, which makes Signal return 0.
double Optics::Gain(const DeviceConfig& cfg, double volts) {
    if (volts <= 0.0) return 0.0;
    if (cfg.gainExponent == 0.0 || cfg.gainReference <= 0.0) return 1.0;
    return std::pow(volts / cfg.gainReference, cfg.gainExponent);
}

void Optics::Prepare(const DeviceConfig& cfg, double volts, uint32_t anzPix) {
    gain_ = Gain(cfg, volts);
    dark_ = cfg.darkSignal;
    noise_ = cfg.noise;
    flat_ = cfg.profileFalloff == 0.0 && cfg.profileRipple == 0.0 && cfg.profileTable.empty();
    if (flat_ || profile_.size() == anzPix) return;
    const std::vector<double>& table = cfg.profileTable;
    profile_.resize(anzPix);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < anzPix; ++i) {
        // u runs from 0 at the first pixel to 1 at the last, and x maps it to -1..1. The falloff
        // term is therefore 1 at the centre and 1 - profileFalloff at both ends. A single pixel
        // sits at the centre.
        const double u = anzPix > 1 ? double(i) / (anzPix - 1) : 0.5;
        const double x = 2.0 * u - 1.0;
        profile_[i] = (1.0 - cfg.profileFalloff * x * x) *
                      (1.0 + cfg.profileRipple * std::sin(2.0 * pi * cfg.ripplePeriods * u));
        if (!table.empty()) {
            // Linear interpolation across the table: with 5 entries and u = 0.6, at = 2.4 and k =
            // 2, giving table[2] + 0.4 * (table[3] - table[2]). The min keeps k + 1 inside the
            // table at u = 1.
            const double at = u * double(table.size() - 1);
            const size_t k = std::min(size_t(at), table.size() - 2);
            profile_[i] *= table[k] + (table[k + 1] - table[k]) * (at - double(k));
        }
    }
}

double Optics::NextNoise() {
    // xorshift64*: two uniform draws summed, scaled to unit standard deviation.
    auto uniform = [this] {
        seed_ ^= seed_ >> 12;
        seed_ ^= seed_ << 25;
        seed_ ^= seed_ >> 27;
        return double((seed_ * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 53);
    };
    // Two uniform [0,1) draws minus 1 form a triangle on (-1,1) with variance 1/6, so sqrt(6)
    // brings the variance to 1.
    return (uniform() + uniform() - 1.0) * std::sqrt(6.0);
}

uint16_t Optics::Signal(double light, uint32_t position) {
    if (gain_ <= 0.0) return 0;
    if (!flat_ && position < profile_.size()) light *= profile_[position];
    double v = gain_ * (light + dark_);
    if (noise_ > 0.0) v += gain_ * noise_ * NextNoise();
    // Negative results clamp to 0 and large ones to 65535, instead of wrapping.
    return uint16_t(std::clamp(std::lround(v), 0L, 65535L));
}

}  // namespace lumora_emu
