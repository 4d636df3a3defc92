#include "tests/support/xray_save_builder.hpp"

#include <lzo/lzo1x.h>

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "editor/byte_reader.hpp"
#include "editor/lzo1x.hpp"

namespace tarvelle::test {

namespace {

// append_le without the vector::insert that GCC 12 misreads at -O3 (-Wstringop-overflow).
template <typename T>
void put(Bytes& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

}  // namespace

Bytes lzo_compress(ByteView payload, LzoLevel level) {
    if (level == LzoLevel::literal_only) {
        return lzo1x_compress(payload);
    }
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) {
        throw std::runtime_error("lzo_init failed");
    }
    Bytes out(payload.size() + payload.size() / 16 + 64 + 3);
    lzo_uint produced = out.size();
    int code = 0;
    if (level == LzoLevel::lzo1x_1) {
        std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
        code = lzo1x_1_compress(payload.data(), payload.size(), out.data(), &produced, work.data());
    } else {
        std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
        code = lzo1x_999_compress(payload.data(), payload.size(), out.data(), &produced, work.data());
    }
    if (code != LZO_E_OK) {
        throw std::runtime_error("liblzo2 compression failed: " + std::to_string(code));
    }
    out.resize(produced);
    return out;
}

LzoReference liblzo2_decompress_safe(ByteView stream, std::size_t capacity) {
    LzoReference result;
    result.output.resize(capacity + 1);  // never empty, so data() is a valid pointer
    lzo_uint produced = capacity;
    result.code =
        lzo1x_decompress_safe(stream.data(), stream.size(), result.output.data(), &produced, nullptr);
    result.output.resize(result.code == LZO_E_OK ? produced : 0);
    return result;
}

Bytes realistic_payload(std::size_t size, std::uint32_t seed) {
    static const std::array<const char*, 16> names{
        "wpn_ak74",       "ammo_5.45x39_fmj", "medkit",        "bandage",
        "af_medusa",      "detector_simple",  "device_torch",  "outfit_stalker",
        "stalker_novice", "esc_smart_camp",   "level_changer", "physic_object",
        "wpn_pm",         "ammo_9x18_pmm",    "conserva",      "vodka",
    };
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size + 256);
    std::uint16_t id = 1;
    while (out.size() < size) {
        const char* name = names[random() % names.size()];
        put<std::uint16_t>(out, 1);
        out.insert(out.end(), name, name + std::strlen(name) + 1);
        if (random() % 4 == 0) {
            const std::string numbered = std::string(name) + "_" + std::to_string(random() % 400);
            out.insert(out.end(), numbered.begin(), numbered.end() + 1);
        } else {
            out.push_back(0);
        }
        for (int axis = 0; axis < 3; ++axis) {
            put<float>(out, static_cast<float>(random() % 2000) * 0.25f - 250.0f);
        }
        put<std::uint16_t>(out, id++);
        put<std::uint16_t>(out, random() % 3 == 0 ? 0 : 0xFFFF);
        put<std::uint16_t>(out, 0x21);
        put<std::uint16_t>(out, 128);
        put<std::uint32_t>(out, random() % 5000);
        const std::size_t padding = random() % 24;
        out.insert(out.end(), padding, 0);
        if (random() % 8 == 0) {
            for (int i = 0; i < 12; ++i) {
                out.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    out.resize(size);
    return out;
}

Bytes chunk(std::uint32_t type, ByteView data) {
    Bytes out;
    out.reserve(8 + data.size());
    put<std::uint32_t>(out, type);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes xray_file(ByteView raw, const ContainerOptions& options) {
    Bytes out;
    put<std::uint32_t>(out, options.magic);
    put<std::uint32_t>(out, options.version);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(raw.size()));
    const Bytes stream = lzo_compress(raw, options.level);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace tarvelle::test
