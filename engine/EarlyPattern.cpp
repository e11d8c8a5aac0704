// The early-reflection pattern: an image-source model of a shoebox room. For each source-receiver
// pair the strongest first- and second-order images become taps, first-order ones first.
#include <algorithm>
#include <cmath>

#include "engine/AlgorithmTable.h"
#include "engine/EarlyReflections.h"
#include "engine/Xorshift.h"

namespace veltrane {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 343.0;  // m/s
// Large enough for the image loop: across the three axes, 6 combinations have order 1 and 18 have
// order 2, so 24 images pass the order test.
constexpr int kMaxImages = 32;

struct Point {
    double x, y, z;
};

struct Image {
    double delay;  // samples after the direct path
    double gain;
    int order;
};

double distance(const Point& a, const Point& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The six mirror images of a coordinate along one axis, with their reflection counts; along z
// the number of those reflections that hit the floor.
constexpr int kImageReflections[6] = {2, 3, 0, 1, 2, 1};
// Indexed like the positions from mirrorImages, so all three must keep the same order. Entry 3 is
// -s, one floor hit; entry 5 is 2 * side - s, one hit on the opposite face and none on the floor.
constexpr int kImageFloorReflections[6] = {1, 2, 0, 1, 1, 0};

void mirrorImages(double s, double side, double out[6]) {
    // With s = 1 and side = 4 the six positions are -7, -9, 1, -1, 9 and 7.
    out[0] = s - 2.0 * side;
    out[1] = -s - 2.0 * side;
    out[2] = s;
    out[3] = -s;
    out[4] = s + 2.0 * side;
    out[5] = 2.0 * side - s;
}

// Stable, in place and without allocation: the images of one pair are few.
void stableSortByOrder(Image* images, int count) {
    for (int i = 1; i < count; ++i) {
        const Image moving = images[i];
        int j = i;
        // The strict comparison leaves images of equal order where they were, so the earlier
        // sorting by gain survives within each order.
        while (j > 0 && images[j - 1].order > moving.order) {
            images[j] = images[j - 1];
            --j;
        }
        images[j] = moving;
    }
}

}  // namespace

double placeInRoom(double coordinate, double side) {
    return coordinate < 0.5 ? 0.5 : std::min(coordinate, side - 0.5);
}

RoomShape roomOf(const AlgorithmDesc& a) {
    return {a.roomLength, a.roomWidth, a.roomHeight, a.wallReflection, a.floorReflection};
}

void EarlyReflections::prepare(double rate, RingArena* arena) {
    sampleRate = rate;
    ring.allocate(nextPowerOfTwo(static_cast<uint64_t>(std::ceil(rate * 0.3)) + 8), arena);
    lowpassState[0] = lowpassState[1] = 0.0f;
    fadePos = -1;
}

void EarlyReflections::clear(bool clearNow) {
    if (clearNow)
        ring.clear();
    else
        ring.clearLater();
    lowpassState[0] = lowpassState[1] = 0.0f;
}

void EarlyReflections::setLowpass(double cutoffHz) {
    const double fc = std::min(cutoffHz, 0.45 * sampleRate);
    // The coefficient depends on the rate, and prepare does not recompute it, so a rate change
    // needs a new call here. At 48000 Hz a 4000 Hz cutoff gives about 0.41.
    lowpassCoef = static_cast<float>(1.0 - std::exp(-2.0 * kPi * fc / sampleRate));
}

void buildEarlyTaps(const EarlyReflections& early, EarlyTapSet& set, const RoomShape& room, double scale,
                    double spread) {
    const double Lx = scale * room.length;
    const double Ly = scale * room.width;
    const double Lz = scale * room.height;
    const double h = std::min(0.4 * Lz, 1.7);
    const double centreX = 0.061 * Lx + 0.5 * Lx;
    const double sourceOffset = 0.5 * (0.32 * spread + 0.1) * Lx;
    const double receiverOffset = 0.5 * (1.25 * spread + 0.25);

    Point sources[2];
    Point receivers[2];
    for (int c = 0; c < 2; ++c) {
        const double side = c == 0 ? -1.0 : 1.0;
        sources[c] = {placeInRoom(centreX + side * sourceOffset, Lx), placeInRoom(0.37 * Ly + 0.22 * Ly, Ly),
                      placeInRoom(h + 0.3, Lz)};
        receivers[c] = {centreX + side * receiverOffset, 0.37 * Ly, h};
    }

    const int64_t ringLength = early.ring.length;
    const int64_t latest = ringLength - 8;

    // The reflection losses by count, with the very powers the image loop would compute: an image
    // has at most two reflections, of which at most as many hit the floor.
    double wallLoss[3], floorLoss[3];
    for (int k = 0; k < 3; ++k) {
        wallLoss[k] = std::pow(room.wallReflection, k);
        floorLoss[k] = std::pow(room.floorReflection, k);
    }

    for (int o = 0; o < 2; ++o) {
        for (int i = 0; i < 2; ++i) {
            const Point& source = sources[i];
            const Point& receiver = receivers[o];
            const double direct = distance(source, receiver);

            double imageX[6], imageY[6], imageZ[6];
            mirrorImages(source.x, Lx, imageX);
            mirrorImages(source.y, Ly, imageY);
            mirrorImages(source.z, Lz, imageZ);

            Xorshift32 rng(static_cast<uint32_t>((i | (o << 1)) * 977 + 936465));
            Image images[kMaxImages];
            int count = 0;
            for (int ix = 0; ix < 6; ++ix) {
                for (int iy = 0; iy < 6; ++iy) {
                    for (int iz = 0; iz < 6; ++iz) {
                        const int order = kImageReflections[ix] + kImageReflections[iy] + kImageReflections[iz];
                        if (order < 1 || order > 2 || count >= kMaxImages) continue;
                        const int floorHits = kImageFloorReflections[iz];
                        const double u1 = rng.unitDraw();
                        const double u2 = rng.unitDraw();
                        // +-3 % jitter on the path length keeps the pattern from sounding metallic.
                        const double d = (1.0 + 0.03 * (2.0 * u1 - 1.0)) *
                                         distance({imageX[ix], imageY[iy], imageZ[iz]}, receiver);
                        Image& image = images[count++];
                        image.delay = early.sampleRate * (d - direct) / kSpeedOfSound;
                        image.gain = (0.85 + 0.3 * u2) * wallLoss[order - floorHits] * floorLoss[floorHits] / d;
                        image.order = order;
                    }
                }
            }

            std::sort(images, images + count, [](const Image& a, const Image& b) { return a.gain > b.gain; });
            const int kept = std::min(count, kEarlyTaps);
            stableSortByOrder(images, kept);

            int firstOrder = 0;
            for (int j = 0; j < kEarlyTaps; ++j) {
                if (j < kept) {
                    int64_t delay = std::lround(images[j].delay);
                    if (delay > latest) delay = latest;
                    if (delay < 2) delay = 1;  // never at or before the direct path
                    set.delay[o][i][j] = static_cast<int32_t>(delay);
                    set.gain[o][i][j] = static_cast<float>(images[j].gain);
                    if (images[j].order == 1) ++firstOrder;
                } else {
                    set.delay[o][i][j] = 1;
                    set.gain[o][i][j] = 0.0f;
                }
            }
            set.firstOrder[o][i] = firstOrder;
        }
    }

    // Unit energy per output over both inputs' taps.
    for (int o = 0; o < 2; ++o) {
        double energy = 0.0;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < kEarlyTaps; ++j) {
                const double g = set.gain[o][i][j];
                energy += g * g;
            }
        }
        if (energy > 0.0) {
            const float norm = static_cast<float>(1.0 / std::sqrt(energy));
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < kEarlyTaps; ++j) set.gain[o][i][j] *= norm;
            }
        }
    }
}

}  // namespace veltrane
