#include "sound_unit.h"

namespace sbsim {

class SoundUnit::Impl {};

SoundUnit::SoundUnit(PortSpace&, DmaDevicePort&, InterruptLines&, ServiceRequester&)
    : impl_(std::make_unique<Impl>()) {}
SoundUnit::~SoundUnit() = default;
void SoundUnit::reset(const CardConfig&) {}
void SoundUnit::service() {}
void SoundUnit::add_counters(Counters&) const {}

}  // namespace sbsim
