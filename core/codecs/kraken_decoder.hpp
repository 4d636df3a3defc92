#pragma once
// The outside Kraken (Oodle) decoder: where it comes from, and a strict wrapper around its one call.
//
// The decoder is a shared library exporting the ooz C ABI
//     extern "C" int Kraken_Decompress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len);
// which returns the number of bytes produced or a negative value, and may write up to
// DECODER_WRITE_SLACK bytes past dst_len. It is found as `ooz` through the system library search,
// or on Linux as the legacy file vendor/libooz.so of the program's root directory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::int64_t MAX_UNPACKED_SIZE = 536870912;  // 512 MiB
inline constexpr std::size_t DECODER_WRITE_SLACK = 64;
inline constexpr std::string_view DECODER_MODULE = "ooz";
inline constexpr std::string_view KRAKEN_DECOMPRESS_SYMBOL = "Kraken_Decompress";

// Shown in messages: which decoder is needed and what it must export.
extern const std::string_view DECODER_REQUIREMENT;

// The file name of the legacy Linux decoder library in the vendor directory.
[[nodiscard]] std::string legacy_decoder_file_name();

class Decoder {
  public:
    virtual ~Decoder() = default;
    // False when the decoder has no decode operation (a library without Kraken_Decompress).
    [[nodiscard]] virtual bool offers_decompress() const noexcept { return true; }
    // Decodes `stream` to `size` bytes. A faulty decoder may return another length; callers check.
    [[nodiscard]] virtual Bytes decompress(ByteView stream, std::size_t size) const = 0;
    // The file the decoder was loaded from; none for an embedded decoder.
    [[nodiscard]] virtual std::optional<std::filesystem::path> file() const { return std::nullopt; }
};
using DecoderPtr = std::shared_ptr<const Decoder>;

// Loads a decoder module by name ("ooz"); throws on failure.
using DecoderImporter = std::function<DecoderPtr(const std::string& module)>;

struct LoadDecoderOptions {
    DecoderImporter importer{};                         // empty: the platform loader
    std::optional<std::string> system{};                // bypasses the registered decoder
    std::optional<std::string> machine{};               // bypasses the registered decoder
    std::optional<std::filesystem::path> vendor_dir{};  // default: default_vendor_dir()
};

// The process-wide slot for an embedder-supplied decoder; safe to use from any thread.
void register_decoder(DecoderPtr decoder);
void clear_registered_decoder();
[[nodiscard]] DecoderPtr registered_decoder();

[[nodiscard]] std::filesystem::path default_vendor_dir();
[[nodiscard]] DecoderPtr load_decoder(const LoadDecoderOptions& options = {});

// Decodes one Kraken stream to exactly `unpacked_size` bytes, or throws CodecError.
[[nodiscard]] Bytes decompress(ByteView stream, std::int64_t unpacked_size, DecoderPtr decoder = nullptr);

// Directories the platform loader searches before the system's own library search.
[[nodiscard]] std::vector<std::filesystem::path> decoder_search_path();
void prepend_decoder_search_dir(const std::filesystem::path& dir);

// The platform loader: the search path above, then the system library search.
[[nodiscard]] DecoderPtr import_platform_decoder(const std::string& module);

}  // namespace tarvelle
