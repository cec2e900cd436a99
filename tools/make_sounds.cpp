// Synthesises the game's sound effects and its menu music and writes them as
// Ogg Vorbis files: every effect is built from noise, oscillators, filters
// and envelopes, the music from a chord progression with a bass line, an
// arpeggio and a melody. Fixed seeds make every run write the same sounds.
//
// make_sounds <sounds folder>
// writes <folder>/<name>.ogg for every effect and <folder>/music/menu.ogg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exception.h"
#include "FileReplacement.h"
#include "OggVorbisEncoder.h"

namespace
{
// Each effect is a recipe that runs one sample function over time and returns mono floats at 22050
// Hz. The main loop pulls the recipes from a table, scales each result to a common peak, fades the
// end of the one-shots and hands the samples to the Ogg writer. Noise, filters and phase counters
// keep state between samples, so the sample functions must be called once per sample and in order.
// The menu music is computed separately at 44100 Hz in stereo and arrives at the writer already
// faded and scaled.
constexpr double PI = 3.14159265358979323846;
constexpr int EFFECT_RATE = 22050;
constexpr int MUSIC_RATE = 44100;

using Samples = std::vector<float>;

// Deterministic white noise in [-1, 1].
class Noise
{
public:
    // A zero state would stay zero through the shifts and xors below, giving -1 for ever, so seed
    // 0 becomes 1.
    explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1u) {}
    float next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Dividing by 2^31 maps the 32-bit state to 0..2, and subtracting 1 centres it on zero.
        return static_cast<float>(state_) / 2147483648.0f - 1.0f;
    }

private:
    std::uint32_t state_;
};

// One-pole low-pass whose cut-off may change from sample to sample.
class LowPass
{
public:
    float step(float x, double cutoff, int rate)
    {
        // The share of the gap to the input closed in one sample: at 22050 Hz a 120 Hz cut-off
        // gives about 0.034 and 6000 Hz about 0.82. It stays between 0 and 1 for a positive
        // cut-off, so the output can't overshoot.
        const double a = 1.0 - std::exp(-2.0 * PI * cutoff / rate);
        y_ += static_cast<float>(a) * (x - y_);
        return y_;
    }

private:
    float y_ = 0.0f;
};

// The second argument is a time constant, not a length: the level is 0.37 after that time and
// 0.007 after five times it. A negative t gives more than 1, so callers must not ask before a
// sound's start.
double expDecay(double t, double seconds) { return std::exp(-t / seconds); }
double attack(double t, double seconds) { return t >= seconds ? 1.0 : t / seconds; }
// Twelve semitones double the frequency: 3 gives about 523 Hz, -12 gives 220 Hz.
double noteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// Calls the function once per sample in rising order, which the callers' noise, filters and phase
// sums depend on. It is done with the function when it returns, so lambdas may capture the
// caller's locals by reference.
Samples make(double seconds, int rate, const std::function<float(double t, int i)>& sample)
{
    // Rounds to the nearest sample: 0.25 s at 22050 Hz is 5512.5 and becomes 5513.
    const int n = static_cast<int>(std::lround(seconds * rate));
    Samples out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = sample(static_cast<double>(i) / rate, i);
    return out;
}

// A seamless loop: the sound is made a little longer and its tail is faded
// into its head, so the end joins the start without a click.
Samples makeLoop(double seconds, int rate, const std::function<float(double t, int i)>& sample)
{
    const std::size_t n = static_cast<std::size_t>(std::lround(seconds * rate));
    const std::size_t fade = n / 8;
    // Rounding inside make() brings back exactly n + fade samples, so the index n + i below stays
    // in range. A 1 s effect has n = 22050 and fade = 2756.
    Samples long_sound = make(static_cast<double>(n + fade) / rate, rate, sample);
    for (std::size_t i = 0; i < fade; ++i)
    {
        const float w = static_cast<float>(i) / static_cast<float>(fade);
        // At i = 0 this is wholly sample n, the natural successor of sample n - 1 on which the
        // loop ends; by the end of the fade it is wholly the head. A tone with whole periods in
        // the loop has equal head and tail and passes unchanged.
        long_sound[i] = w * long_sound[i] + (1.0f - w) * long_sound[n + i];
    }
    long_sound.resize(n);
    return long_sound;
}

void normalise(Samples& s, float peak)
{
    float max = 0.0f;
    for (float v : s)
        max = std::max(max, std::fabs(v));
    // An empty or all-zero sound has no peak to scale by, so it stops the run instead of dividing
    // by zero.
    if (max <= 0.0f)
        throw std::runtime_error("a synthesised sound came out silent");
    for (float& v : s)
        v *= peak / max;
}

// Fades the last milliseconds out, so that a one-shot never ends in a click.
void fadeTail(Samples& s, int rate)
{
    // A fiftieth of a second, 441 samples at 22050 Hz, or the whole sound if it is shorter, which
    // keeps the index below from running past the start.
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(rate / 50));
    // Counts back from the end, so the very last sample is multiplied by 0.
    for (std::size_t i = 0; i < n; ++i)
        s[s.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(n);
}

// ---- effect building blocks ----

Samples explosion(double seconds, double cutoff, double rumbleHz, double decay, std::uint32_t seed)
{
    Noise noise(seed);
    LowPass body, rumble;
    return make(seconds, EFFECT_RATE, [&](double t, int) {
        const double env = attack(t, 0.004) * expDecay(t, decay);
        // The cut-off falls towards 200 Hz, so the blast grows duller as it fades: with cutoff
        // 6000 and decay 0.25 it starts at 6200 Hz and is near 2400 Hz after 0.15 s.
        const double cut = 200.0 + cutoff * expDecay(t, decay * 0.6);
        // One draw feeds both filters, so crack and rumble are two bands of the same noise.
        const float n = noise.next();
        const float crack = body.step(n, cut, EFFECT_RATE);
        // So low a cut-off lets little of the noise through, hence the gain of 3.
        const float low = rumble.step(n, 120.0, EFFECT_RATE) * 3.0f;
        // The quadratic term in the phase lowers the pitch by 0.6 of its start value over the
        // sound: 55 Hz slides to 22 Hz. The thump stays outside env because a sine starting at
        // zero needs no attack.
        const double thump =
            std::sin(2.0 * PI * rumbleHz * t * (1.0 - 0.3 * t / seconds)) * expDecay(t, decay * 0.5);
        return static_cast<float>(env * (crack + low) + 0.6 * thump);
    });
}

// Inharmonic partials of a struck metal plate.
double clang(double t, double baseHz, double decay)
{
    // The ratios are not whole numbers, so the partials don't blend into one musical pitch. The
    // highest base in use, 1550 Hz, puts the top partial near 9270 Hz, below the 11025 Hz limit of
    // the effect rate; a much higher base would alias.
    static const double ratios[] = {1.0, 2.63, 4.29, 5.98};
    double v = 0.0;
    // Higher partials are quieter and die sooner: the fourth has a quarter of the first one's
    // level and decays 2.8 times as fast.
    for (int k = 0; k < 4; ++k)
        v += std::sin(2.0 * PI * baseHz * ratios[k] * t) * expDecay(t, decay / (1.0 + k * 0.6)) / (1.0 + k);
    return v;
}

// The noise dies within a few hundredths of a second whatever the decay, so it colours only the
// strike; a noiseAmount of 0 leaves the pure ring.
Samples metalHit(double seconds, double baseHz, double decay, double noiseAmount, std::uint32_t seed)
{
    Noise noise(seed);
    return make(seconds, EFFECT_RATE, [&](double t, int) {
        return static_cast<float>(clang(t, baseHz, decay) + noiseAmount * noise.next() * expDecay(t, 0.02));
    });
}

Samples thud(double seconds, double cutoff, double toneHz, std::uint32_t seed)
{
    Noise noise(seed);
    LowPass lp;
    return make(seconds, EFFECT_RATE, [&](double t, int) {
        // The time constant is a fifth of the length, so the sound has dropped to about 0.7 % when
        // it ends.
        const double env = attack(t, 0.002) * expDecay(t, seconds / 5.0);
        return static_cast<float>(
            env * (lp.step(noise.next(), cutoff, EFFECT_RATE) * 2.0 + 0.7 * std::sin(2.0 * PI * toneHz * t)));
    });
}

// Notes (semitones from A4) played one after another with a soft square tone.
Samples jingle(const std::vector<int>& notes, double noteSeconds, double tailSeconds)
{
    // The tail lets the last note ring out: four notes of 0.12 s and a tail of 0.3 s make 0.78 s.
    const double total = notes.size() * noteSeconds + tailSeconds;
    return make(total, EFFECT_RATE, [&](double t, int) {
        double v = 0.0;
        for (std::size_t k = 0; k < notes.size(); ++k)
        {
            const double start = k * noteSeconds;
            // Notes start in order, so the first one still to come ends the search. This also
            // keeps u from being negative, where the decay would grow.
            if (t < start)
                break;
            const double u = t - start;
            const double hz = noteHz(notes[k]);
            // The factors 6 and 10 pi are the third and fifth harmonics; a square wave has only
            // odd ones.
            const double tone = std::sin(2.0 * PI * hz * u) + 0.3 * std::sin(6.0 * PI * hz * u) +
                                0.15 * std::sin(10.0 * PI * hz * u);
            // Earlier notes are not cut off but ring on under the later ones, at about half their
            // level after one note length.
            v += tone * attack(u, 0.01) * expDecay(u, noteSeconds * 1.5);
        }
        return static_cast<float>(v);
    });
}

// A tone sweeping exponentially from one pitch to another.
Samples chirp(double seconds, double fromHz, double toHz)
{
    // The phase is summed step by step because the pitch changes; multiplying the current pitch by
    // t would sweep too far. From 400 to 1200 Hz the midpoint is 693 Hz, the same musical interval
    // from both ends.
    double phase = 0.0;
    return make(seconds, EFFECT_RATE, [&](double t, int) {
        const double hz = fromHz * std::pow(toHz / fromHz, t / seconds);
        phase += 2.0 * PI * hz / EFFECT_RATE;
        const double env = attack(t, 0.01) * (1.0 - t / seconds);
        return static_cast<float>(env * (std::sin(phase) + 0.25 * std::sin(2.0 * phase)));
    });
}

// An entry holds a recipe, not samples, so a sound takes up memory only once it is made. The name
// is the file name within the sounds folder.
struct Effect
{
    const char* name;
    std::function<Samples()> make;
    // Looping sounds keep their seamless end; one-shots get a fade-out.
    bool loop = false;
};

// Each recipe creates its own generators, filters and phases when called, so the order of the
// table doesn't affect any sound. The noise seeds all differ, which keeps two effects from
// starting with the same noise.
std::vector<Effect> effects()
{
    return {
        {"engine.ogg",
         [] {
             // Low sawtooth harmonics of 40 Hz pulsing with the cylinders'
             // firing at 20 Hz, over rumbling noise; every frequency is a
             // whole number of periods per second so the loop is seamless.
             Noise noise(11);
             LowPass lp;
             return makeLoop(1.0, EFFECT_RATE, [&](double t, int) {
                 double v = 0.0;
                 // Six harmonics, 40 to 240 Hz, each weakened by its number as in a sawtooth.
                 for (int k = 1; k <= 6; ++k)
                     v += std::sin(2.0 * PI * 40.0 * k * t) / k;
                 const double pulse = 0.6 + 0.4 * std::sin(2.0 * PI * 20.0 * t);
                 return static_cast<float>(pulse * v + 2.0 * lp.step(noise.next(), 300.0, EFFECT_RATE));
             });
         },
         true},
        {"projectile_flight.ogg",
         [] {
             Noise noise(12);
             LowPass lp1, lp2;
             return makeLoop(1.0, EFFECT_RATE, [&](double t, int) {
                 const float n = noise.next();
                 // The difference of two low-passes keeps roughly the band from 600 to 2500 Hz.
                 // Both must get the same n, or the low part would not cancel.
                 const float band = lp1.step(n, 2500.0, EFFECT_RATE) - lp2.step(n, 600.0, EFFECT_RATE);
                 return static_cast<float>(band * (0.8 + 0.2 * std::sin(2.0 * PI * 8.0 * t)) +
                                           0.15 * std::sin(2.0 * PI * 700.0 * t));
             });
         },
         true},
        {"mg_loop.ogg",
         [] {
             // Six shots a loop, one every 0.1 s.
             Noise noise(13);
             LowPass lp;
             return makeLoop(0.6, EFFECT_RATE, [&](double t, int) {
                 // Time since the latest shot; envelope and tone both restart with it. The loop
                 // length must stay a multiple of 0.1 s, or the last shot would be cut short.
                 const double u = std::fmod(t, 0.1);
                 const double env = attack(u, 0.001) * expDecay(u, 0.018);
                 return static_cast<float>(env * (lp.step(noise.next(), 3500.0, EFFECT_RATE) * 2.0 +
                                                  0.8 * std::sin(2.0 * PI * 90.0 * u)));
             });
         },
         true},
        {"flame_loop.ogg",
         [] {
             Noise noise(14);
             LowPass lp;
             return makeLoop(1.5, EFFECT_RATE, [&](double t, int) {
                 // The two sines swing the level between 0.4 and 1. The 1.3 Hz one makes 1.95
                 // turns in 1.5 s, so the cross-fade in makeLoop() has to carry the join.
                 const double flutter =
                     0.7 + 0.3 * std::sin(2.0 * PI * 6.0 * t) * std::sin(2.0 * PI * 1.3 * t);
                 return static_cast<float>(flutter * lp.step(noise.next(), 900.0, EFFECT_RATE));
             });
         },
         true},
        {"laser_loop.ogg",
         [] {
             double phase = 0.0;
             return makeLoop(1.0, EFFECT_RATE, [&](double t, int) {
                 // The pitch wavers 30 Hz around 880 Hz. Six full wavers cancel out over the
                 // second, leaving 880 whole turns, so the tail meets the head in phase.
                 phase += 2.0 * PI * (880.0 + 30.0 * std::sin(2.0 * PI * 6.0 * t)) / EFFECT_RATE;
                 return static_cast<float>(std::sin(phase) + 0.4 * std::sin(2.0 * phase) +
                                           0.2 * std::sin(3.0 * phase));
             });
         },
         true},
        {"tractor_loop.ogg",
         [] {
             // Two close hums beating twice a second, pulsing four times.
             return makeLoop(1.0, EFFECT_RATE, [&](double t, int) {
                 // The frequencies are whole numbers of hertz, so each completes whole periods in
                 // the 1 s loop; keep that when changing them.
                 const double hum = std::sin(2.0 * PI * 110.0 * t) + std::sin(2.0 * PI * 112.0 * t) +
                                    0.3 * std::sin(2.0 * PI * 330.0 * t);
                 return static_cast<float>(hum * (0.7 + 0.3 * std::sin(2.0 * PI * 4.0 * t)));
             });
         },
         true},
        {"cannon_fire.ogg", [] { return explosion(1.2, 6000.0, 55.0, 0.25, 21); }},
        {"missile_launch.ogg",
         [] {
             Noise noise(22);
             LowPass lp;
             double phase = 0.0;
             return make(1.5, EFFECT_RATE, [&](double t, int) {
                 const double env = attack(t, 0.15) * expDecay(t, 0.5);
                 // The tone climbs from 300 to 1050 Hz over the 1.5 s while the noise filter opens
                 // from 1500 to 4500 Hz.
                 phase += 2.0 * PI * (300.0 + 500.0 * t) / EFFECT_RATE;
                 return static_cast<float>(
                     env *
                     (lp.step(noise.next(), 1500.0 + 2000.0 * t, EFFECT_RATE) * 2.0 + 0.3 * std::sin(phase)));
             });
         }},
        {"explosion.ogg", [] { return explosion(2.0, 4000.0, 45.0, 0.45, 23); }},
        {"projectile_hit_tank.ogg",
         [] {
             Samples boom = explosion(1.2, 5000.0, 50.0, 0.3, 24);
             // Must be as long as the boom, since the loop below reads both with one index.
             const Samples ring = metalHit(1.2, 420.0, 0.35, 0.0, 25);
             for (std::size_t i = 0; i < boom.size(); ++i)
                 boom[i] += 0.8f * ring[i];
             return boom;
         }},
        {"projectile_indirect_hit_tank.ogg", [] { return metalHit(0.8, 180.0, 0.15, 1.5, 26); }},
        {"mine_explosion.ogg", [] { return explosion(2.2, 3000.0, 35.0, 0.55, 27); }},
        {"mg_hit_tank1.ogg", [] { return metalHit(0.25, 1300.0, 0.05, 0.5, 31); }},
        {"mg_hit_tank2.ogg", [] { return metalHit(0.25, 1550.0, 0.05, 0.5, 32); }},
        {"mg_hit_tank3.ogg", [] { return metalHit(0.25, 1100.0, 0.06, 0.5, 33); }},
        {"mg_hit_other.ogg", [] { return thud(0.3, 1200.0, 120.0, 34); }},
        {"mg_hit_water.ogg",
         [] {
             Noise noise(35);
             LowPass lp;
             return make(0.4, EFFECT_RATE, [&](double t, int) {
                 const float n = noise.next();
                 // Taking the low-passed noise away from the noise itself leaves the part above
                 // roughly 1500 Hz.
                 const double splash = (n - lp.step(n, 1500.0, EFFECT_RATE)) * expDecay(t, 0.08);
                 // With t also inside the bracket the pitch rises by 2800 Hz per second, twice the
                 // written factor: from 600 to 1720 Hz in 0.4 s.
                 const double bubble = std::sin(2.0 * PI * (600.0 + 1400.0 * t) * t) * expDecay(t, 0.12);
                 return static_cast<float>(splash + 0.4 * bubble);
             });
         }},
        {"flamethrower_hit.ogg",
         [] {
             // Hiss with sparse crackles.
             Noise noise(36), pops(37);
             LowPass lp;
             return make(0.8, EFFECT_RATE, [&](double t, int) {
                 const double env = attack(t, 0.02) * expDecay(t, 0.3);
                 // Passes for about 0.15 % of the samples, some 26 single-sample clicks in 0.8 s.
                 // Their own generator keeps them independent of the hiss.
                 const float crackle = pops.next() > 0.997f ? 1.0f : 0.0f;
                 return static_cast<float>(env *
                                           (0.5 * lp.step(noise.next(), 4000.0, EFFECT_RATE) + crackle));
             });
         }},
        {"water_boil.ogg",
         [] {
             Noise noise(38), bubbles(39);
             LowPass lp;
             // A negative start means that no bubble has formed yet.
             double bubble_start = -1.0, bubble_hz = 0.0;
             return make(1.2, EFFECT_RATE, [&](double t, int) {
                 // Happens about 20 times in 1.2 s. A new bubble replaces the one before, so only
                 // one sounds at a time.
                 if (bubbles.next() > 0.9985f)
                 {
                     bubble_start = t;
                     // The next draw plus 1 lies in 0..2, which gives a pitch from 500 to 1300 Hz.
                     bubble_hz = 500.0 + 400.0 * (bubbles.next() + 1.0);
                 }
                 double v = 0.4 * lp.step(noise.next(), 5000.0, EFFECT_RATE);
                 if (bubble_start >= 0.0)
                 {
                     const double u = t - bubble_start;
                     v += std::sin(2.0 * PI * bubble_hz * (1.0 + 3.0 * u) * u) * expDecay(u, 0.02);
                 }
                 return static_cast<float>(v * attack(t, 0.05) * (1.0 - t / 1.2));
             });
         }},
        {"collision_tank.ogg", [] { return metalHit(0.6, 260.0, 0.2, 1.0, 41); }},
        {"collision_other.ogg", [] { return thud(0.5, 600.0, 70.0, 42); }},
        {"shield.ogg",
         [] {
             // A rising, shimmering major chord.
             return make(1.2, EFFECT_RATE, [&](double t, int) {
                 // The factor doubles over the sound, but as it multiplies t inside the sine the
                 // heard pitch climbs further, to about 3.4 times its start.
                 const double rise = std::pow(2.0, t / 1.2);
                 double v = 0.0;
                 for (int semis : {0, 4, 7, 12})
                     v += std::sin(2.0 * PI * noteHz(semis - 12) * rise * t);
                 const double shimmer = 0.75 + 0.25 * std::sin(2.0 * PI * 12.0 * t);
                 return static_cast<float>(v * shimmer * attack(t, 0.2) * (1.0 - t / 1.2));
             });
         }},
        {"lay_mine.ogg",
         [] {
             Samples clunk = thud(0.5, 800.0, 90.0, 43);
             for (std::size_t i = 0; i < clunk.size(); ++i)
             {
                 // Time since the beep that follows the clunk 0.2 s later; before that it is
                 // negative and must be skipped, as the decay would amplify it up to 55 times.
                 const double t = static_cast<double>(i) / EFFECT_RATE - 0.2;
                 if (t >= 0.0)
                     clunk[i] +=
                         static_cast<float>(0.5 * std::sin(2.0 * PI * 1760.0 * t) * expDecay(t, 0.05));
             }
             return clunk;
         }},
        {"mg_overheating.ogg",
         [] {
             // Steam hiss over a falling tone.
             Noise noise(44);
             LowPass lp;
             double phase = 0.0;
             return make(1.0, EFFECT_RATE, [&](double t, int) {
                 const float n = noise.next();
                 // Falls from 900 to 300 Hz. The tone has its own decay and is still at about 8 %
                 // of its level after 1 s, so fadeTail() brings it to zero.
                 phase += 2.0 * PI * (900.0 - 600.0 * t) / EFFECT_RATE;
                 return static_cast<float>((n - lp.step(n, 2000.0, EFFECT_RATE)) * 0.7 * attack(t, 0.05) *
                                               (1.0 - t) +
                                           0.4 * std::sin(phase) * expDecay(t, 0.4));
             });
         }},
        {"upgrade_available.ogg",
         [] {
             return jingle({3, 7, 10, 15}, 0.12, 0.3);
         }},
        {"need_assistance.ogg",
         [] {
             return jingle({12, 7, 12, 7, 12, 7}, 0.13, 0.1);
         }},
        {"acknowledged.ogg",
         [] {
             return jingle({7, 12}, 0.1, 0.2);
         }},
        {"beacon_pickup.ogg", [] { return chirp(0.5, 400.0, 1200.0); }},
        {"beacon_drop.ogg", [] { return chirp(0.5, 1200.0, 400.0); }},
        {"defender_loses_base.ogg",
         [] {
             // A falling A minor chord for the loss; the conquest below rises through A major.
             return jingle({7, 3, 0, -5}, 0.25, 0.5);
         }},
        {"attacker_conquers_base.ogg",
         [] {
             return jingle({-5, 0, 4, 7}, 0.2, 0.7);
         }},
        {"attacker_wins.ogg",
         [] {
             return jingle({0, 4, 7, 12, 7, 12, 16}, 0.18, 1.0);
         }},
        {"defender_wins.ogg",
         [] {
             // The same figure as the attacker's victory, two semitones lower.
             return jingle({-2, 2, 5, 10, 5, 10, 14}, 0.18, 1.0);
         }},
    };
}

// ---- music ----

// The menu theme: A minor, F, C, G, two bars each at 96 beats a minute,
// twice through with the melody in the second pass; bass in the middle,
// arpeggio to the left, melody to the right. Stereo.
std::vector<Samples> menuMusic()
{
    const double beat = 60.0 / 96.0;
    const int chords[4][3] = {{0, 3, 7}, {-4, 0, 3}, {3, 7, 10}, {-2, 2, 5}}; // from A3
    // One note per beat for eight bars, in semitones from A3 like the chords, hence the -12 where
    // they meet noteHz().
    const int melody[32] = {12, 15, 19, 17, 15, 12, 10, 12, 8,  12, 15, 12, 10, 8,  7,  8,
                            15, 19, 22, 19, 17, 15, 14, 15, 14, 17, 19, 17, 15, 14, 12, 14};
    const int bars = 16;
    // 64 beats of 0.625 s make 40 s.
    const double seconds = bars * 4 * beat;
    const std::size_t n = static_cast<std::size_t>(std::lround(seconds * MUSIC_RATE));
    Samples left(n), right(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / MUSIC_RATE;
        const int beat_index = static_cast<int>(t / beat);
        const double in_beat = t - beat_index * beat;
        const int bar = beat_index / 4;
        // The chord changes every second bar and the row starts again after eight. At t = 12 s it
        // is beat 19, bar 4 and so the third chord, C.
        const int* chord = chords[(bar / 2) % 4];

        const double bass_hz = noteHz(chord[0] - 24);
        const double bass = (std::sin(2.0 * PI * bass_hz * t) + 0.4 * std::sin(4.0 * PI * bass_hz * t)) *
                            expDecay(in_beat, 0.5);

        const double eighth = beat / 2.0;
        const int step = static_cast<int>(t / eighth);
        const double in_step = t - step * eighth;
        // Climbs the three chord notes, then the same three an octave higher: step 4 of the first
        // chord is 3 - 12 + 12 = 3, about 523 Hz. The six-step pattern runs across the eight steps
        // of a bar, so bars don't all begin on the same note.
        const double arp_hz = noteHz(chord[step % 3] - 12 + (step % 6 >= 3 ? 12 : 0));
        const double arp = std::sin(2.0 * PI * arp_hz * t) * expDecay(in_step, 0.12) * attack(in_step, 0.005);

        double lead = 0.0;
        if (bar >= 8)
        {
            // Bar 8 starts at beat 32, so this runs from 0 to 31 and stays within the melody.
            const int note = (beat_index - 32) % 32;
            const double in_note = in_beat;
            const double hz = noteHz(melody[note] - 12);
            const double vibrato = 1.0 + 0.004 * std::sin(2.0 * PI * 5.0 * t);
            lead = (std::sin(2.0 * PI * hz * vibrato * t) + 0.25 * std::sin(4.0 * PI * hz * t)) *
                   attack(in_note, 0.03) * expDecay(in_note, 0.9);
        }
        left[i] = static_cast<float>(0.5 * bass + 0.45 * arp + 0.2 * lead);
        right[i] = static_cast<float>(0.5 * bass + 0.2 * arp + 0.45 * lead);
    }
    // Fade in and out so that the loop point is soft.
    const std::size_t fade = MUSIC_RATE / 4;
    // A quarter of a second at each end; both the first and the last sample become 0, so the
    // repeat joins silence to silence.
    for (std::size_t i = 0; i < fade; ++i)
    {
        const float w = static_cast<float>(i) / static_cast<float>(fade);
        left[i] *= w;
        right[i] *= w;
        left[n - 1 - i] *= w;
        right[n - 1 - i] *= w;
    }
    // One peak for both channels: scaling each by its own would shift the balance between left and
    // right.
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    for (std::size_t i = 0; i < n; ++i)
    {
        left[i] *= 0.7f / peak;
        right[i] *= 0.7f / peak;
    }
    return {left, right};
}

// All channels must have been made at the given rate, or the sound plays at the wrong speed and
// pitch. Encoding is finished before the file is touched.
void writeOgg(const std::filesystem::path& path, const std::vector<Samples>& channels, int rate)
{
    const std::string bytes = tools::encodeOggVorbis(channels, rate, 0.4f);
    replaceFile(path.string(), [&bytes](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
        // caught by the check below.
        out.close();
        if (!out)
            throw std::runtime_error("could not write " + temporary);
    });
}
} // namespace

// Returns 2 for a wrong call, 1 for a failure and 0 on success. A failure ends the run at once,
// and effects written before it stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make_sounds <sounds folder>\n";
        return 2;
    }
    try
    {
        const std::filesystem::path folder(argv[1]);
        // Creates the sounds folder as well if needed, since it is the parent of "music".
        std::filesystem::create_directories(folder / "music");
        for (const Effect& effect : effects())
        {
            Samples s = effect.make();
            // Scaling comes before the fade, which can only lower the level, so the peak never
            // exceeds 0.8.
            normalise(s, 0.8f);
            if (!effect.loop)
                fadeTail(s, EFFECT_RATE);
            writeOgg(folder / effect.name, {s}, EFFECT_RATE);
        }
        writeOgg(folder / "music" / "menu.ogg", menuMusic(), MUSIC_RATE);
    }
    catch (const Exception& e)
    {
        std::cerr << "make_sounds: " << e.getMessage() << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "make_sounds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
