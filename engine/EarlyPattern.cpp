#include "engine/AlgorithmTable.h"
#include "engine/EarlyReflections.h"
// Placeholder: to be written.
namespace veltrane {
RoomShape roomOf(const AlgorithmDesc& a) { return {a.roomLength, a.roomWidth, a.roomHeight, a.wallReflection, a.floorReflection}; }
void EarlyReflections::prepare(double) {}
void EarlyReflections::clear() {}
void EarlyReflections::setLowpass(double) {}
void buildEarlyTaps(const EarlyReflections&, EarlyTapSet&, const RoomShape&, double, double) {}
}  // namespace veltrane
