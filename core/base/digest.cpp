#include "core/base/digest.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <openssl/evp.h>

#include <array>
#include <iterator>
#include <stdexcept>

namespace tarvelle {

std::string sha256_hex(ByteView data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 computation failed");
    }
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    }
    return hex;
}

BackgroundSha256::BackgroundSha256(ByteView data)
    : digest_(std::async(std::launch::async, [data] { return sha256_hex(data); })) {}

BackgroundSha256::~BackgroundSha256() {
    if (digest_.valid()) {
        digest_.wait();
    }
}

std::string BackgroundSha256::get() {
    return digest_.get();
}

std::uint32_t compute_crc32(ByteView data) noexcept {
    return ::libdeflate_crc32(0, data.data(), data.size());
}

}  // namespace tarvelle
