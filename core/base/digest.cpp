#include "core/base/digest.hpp"

#include <libdeflate.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "core/base/text.hpp"

namespace tarvelle {

namespace {

[[noreturn]] void digest_failed() {
    throw std::runtime_error("SHA-256 computation failed");
}

}  // namespace

struct Sha256::Handles {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;

    ~Handles() {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

Sha256::Sha256() : handles_(new Handles()) {
    handles_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    handles_->context = EVP_MD_CTX_new();
    if (handles_->md == nullptr || handles_->context == nullptr) {
        delete handles_;
        digest_failed();
    }
    try {
        start();
    } catch (...) {
        delete handles_;
        throw;
    }
}

Sha256::~Sha256() {
    delete handles_;
}

void Sha256::start() {
    if (EVP_DigestInit_ex2(handles_->context, handles_->md, nullptr) != 1) {
        digest_failed();
    }
}

void Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(handles_->context, data.data(), data.size()) != 1) {
        digest_failed();
    }
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(handles_->context, digest.data(), &length) != 1) {
        digest_failed();
    }
    start();
    return hex_lower(ByteView(digest.data(), length));
}

std::string Sha256::hex(ByteView data) {
    update(data);
    return hex();
}

std::string sha256_hex(ByteView data) {
    return Sha256().hex(data);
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
