#pragma once
// The detector every front end hands to the save-slot discovery: the registry's cheap test, under
// one fixed cache identity.

#include <string_view>

#include "core/platform/save_discovery.hpp"

namespace tarvelle {

inline constexpr std::string_view SLOT_DETECTOR_IDENTITY = "detect_fast";

[[nodiscard]] SlotDetector slot_detector();

}  // namespace tarvelle
