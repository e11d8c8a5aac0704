#include "reverb/Veltrane.h"
// Placeholder: to be written.
namespace veltrane {
Veltrane::Veltrane() {}
Veltrane::~Veltrane() {}
void Veltrane::registerParameters() {}
void Veltrane::registerPrograms() {}
}  // namespace veltrane
zyk::Plugin* zyk::createPlugin() { return new veltrane::Veltrane(); }
