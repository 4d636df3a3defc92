#include "core/codecs/dds.hpp"

namespace tarvelle {

RgbaImage decode_dds(ByteView) {
    throw DdsError("not a DDS image");
}

}  // namespace tarvelle
