/*
 * Holds the tuning constants of each algorithm and turns two normalized parameter values into
 * choices. Every descriptor points to its own delay network and embeds its default settings.
 * Networks and descriptors are local to this source, so other code reaches them through
 * algorithmTable, with an index such as the one algorithmIndex returns. Nothing here changes at
 * run time.
 */
#include "engine/AlgorithmTable.h"

namespace veltrane {
namespace {

// Line delays in ms at size 1.0, in engine line order.
const NetworkDesc hallNetwork = {"hall-n16", 16,
    {71.6, 57.7, 45.3, 42.2, 29.1, 30.9, 33.4, 52.3, 36.8, 34.1, 51.0, 60.5, 63.0, 67.4, 39.2, 46.4}};
const NetworkDesc scoringNetwork = {"scoring-n16", 16,
    {36.4, 67.0, 89.2, 37.9, 81.7, 50.4, 33.3, 54.7, 58.5, 25.8, 27.8, 44.9, 74.9, 30.1, 42.2, 62.6}};
const NetworkDesc chamberNetwork = {"chamber-n16", 16,
    {25.1, 28.9, 17.9, 34.7, 37.3, 19.0, 31.2, 26.7, 23.3, 15.3, 21.8, 32.4, 42.4, 40.7, 19.9, 16.8}};
const NetworkDesc roomNetwork = {"room-n16", 16,
    {16.6, 9.6, 12.7, 21.2, 7.3, 12.2, 14.9, 23.6, 18.4, 10.8, 10.1, 24.4, 8.9, 19.4, 13.7, 8.2}};
const NetworkDesc plateNetwork = {"plate-n16", 16,
    {37.4, 34.4, 24.3, 42.1, 19.4, 21.9, 23.2, 16.8, 32.0, 27.7, 18.3, 39.7, 47.5, 14.5, 29.4, 16.2}};

// defaults: decay, lowMultiplier, highMultiplier, lowCrossover, highCrossover, preDelayMs, size,
// engineWet, engineGainDb, diffusion, buildUp, earlyGain, lateGain, earlySize, spread, modRate,
// modDepth, width, inputHighPass, inputLowPass.
const AlgorithmDesc concertHall = {
    "Concert Hall", &hallNetwork, 36, 0.5, 2.5, 8.5, 4, 0.6, 30, 21, 13, 0.82, 0.35, 5000, 8,
    {2.6f, 1.25f, 0.5f, 250.0f, 4500.0f, 18.0f, 1.0f, 0.3f, 0.0f, 0.75f, 0.35f, 0.45f, 1.0f, 0.65f, 0.6f,
     0.45f, 0.3f, 1.0f, 40.0f, 16000.0f}};
// Values are positional and must follow the field order of AlgorithmDesc. After the network come
// the build-up of 40 ms, allpass scale 0.45, allpass range 2.5 to 9 ms, 4 for modulatedOf8, depth
// 0.5 ms, then the room's length, width and height.
const AlgorithmDesc scoringStage = {
    "Scoring Stage", &scoringNetwork, 40, 0.45, 2.5, 9, 4, 0.5, 40, 26, 15, 0.86, 0.45, 7000, 8,
    {2.1f, 1.1f, 0.65f, 300.0f, 5500.0f, 22.0f, 1.0f, 0.3f, 0.0f, 0.65f, 0.45f, 0.5f, 1.0f, 0.8f, 0.85f,
     0.35f, 0.25f, 1.15f, 30.0f, 18000.0f}};
const AlgorithmDesc vocalChamber = {
    "Vocal Chamber", &chamberNetwork, 24, 0.55, 1.5, 5, 4, 0.45, 9, 6, 4.5, 0.9, 0.85, 6000, 5,
    {1.6f, 0.95f, 0.55f, 300.0f, 5500.0f, 32.0f, 1.0f, 0.3f, 0.0f, 0.85f, 0.2f, 0.3f, 1.0f, 0.5f, 0.5f,
     0.55f, 0.35f, 1.0f, 120.0f, 15000.0f}};
const AlgorithmDesc studioRoom = {
    "Studio Room", &roomNetwork, 10, 0.35, 1, 3, 2, 0.25, 7.5, 5.5, 3.2, 0.78, 0.6, 6000, 3,
    {0.55f, 1.1f, 0.6f, 250.0f, 5000.0f, 2.0f, 1.0f, 0.3f, 0.0f, 0.55f, 0.1f, 0.9f, 0.7f, 0.6f, 0.55f,
     0.6f, 0.15f, 1.0f, 40.0f, 18000.0f}};
const AlgorithmDesc studioPlate = {
    "Studio Plate", &plateNetwork, 12, 0.65, 1, 4, 4, 0.45, 3, 2.2, 1.5, 0.9, 0.9, 9000, 4,
    {1.8f, 0.85f, 0.85f, 200.0f, 7000.0f, 6.0f, 1.0f, 0.3f, 0.0f, 0.9f, 0.05f, 0.0f, 1.0f, 0.3f, 0.5f,
     0.7f, 0.35f, 1.0f, 80.0f, 19000.0f}};

}  // namespace

// The order defines the indices algorithmIndex returns, so reordering changes what a stored
// parameter value selects.
const AlgorithmDesc* const algorithmTable[kAlgorithmCount] = {&concertHall, &scoringStage, &vocalChamber,
                                                              &studioRoom, &studioPlate};

// The small offset keeps steps such as 0.6 from rounding to just under a whole number: 0.6 gives
// 3.0001 and index 3. The literals 5 and 4 must follow kAlgorithmCount.
int32_t algorithmIndex(float normalized) {
    const float scaled = normalized * 5.0f + 0.0001f;
    if (!(scaled >= 1.0f)) return 0;  // also catches negative values and NaN
    // An input of 1.0 scales to 5.0001 and would otherwise index past the table.
    if (scaled >= 4.0f) return 4;
    return static_cast<int32_t>(scaled);
}

// 0.5 scales to 1.0001 and selects HD, 0.49 to 0.9801 and does not; NaN also yields false.
bool qualityIsHd(float normalized) {
    const float scaled = normalized * 2.0f + 0.0001f;
    return scaled >= 1.0f;  // truncation toward zero gives a value above 0
}

}  // namespace veltrane
