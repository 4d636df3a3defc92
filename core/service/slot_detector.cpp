/*
 * Pairs the fixed cache identity with a callable that asks the registry's fast detection anew each
 * time.
 */
#include "core/service/slot_detector.hpp"

#include "core/service/default_registry.hpp"

namespace tarvelle {

SlotDetector slot_detector() {
    return {std::string(SLOT_DETECTOR_IDENTITY), [](ByteView data) { return detect_fast(data); }};
}

}  // namespace tarvelle
