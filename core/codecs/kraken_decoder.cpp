/*
 * Decodes Kraken streams through a shared library opened at run time, and decides which library
 * that is. The free decompress bounds the requested size, obtains a decoder when the caller passes
 * none, hands it a copy of the stream and insists on a result of exactly that size. load_decoder
 * prefers the registered decoder, then asks an importer for the module, and on Linux tries once
 * more after adding the vendor directory to the search path. The registered decoder and the search
 * path are process-wide, each behind its own mutex.
 */
#include "core/codecs/kraken_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/base/dynamic_library.hpp"
#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"

namespace tarvelle {

const std::string_view DECODER_REQUIREMENT = "ooz (библиотека libooz.so / ooz.dll с C ABI Kraken_Decompress)";

std::string legacy_decoder_file_name() {
    return "libooz.so";
}

namespace {

using KrakenDecompressFn = int (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);

class NativeDecoder final : public Decoder {
  public:
    // A null function is accepted here, so a library without the symbol can still be wrapped;
    // offers_decompress then reports false and decompress throws.
    NativeDecoder(std::shared_ptr<DynamicLibrary> library, KrakenDecompressFn function)
        : library_(std::move(library)), function_(function) {}

    bool offers_decompress() const noexcept override { return function_ != nullptr; }

    Bytes decompress(ByteView stream, std::size_t size) const override {
        if (function_ == nullptr) {
            throw CodecError(fmt::format("{} не экспортирован", KRAKEN_DECOMPRESS_SYMBOL));
        }
        // The decoder is told the buffer holds `size` bytes, while the slack behind it absorbs the
        // writes it may make past that end. A request for 1000 bytes allocates 1064.
        Bytes out(size + DECODER_WRITE_SLACK);
        const int produced = function_(stream.data(), stream.size(), out.data(), size);
        if (produced < 0) {
            throw CodecError(fmt::format("{} вернул {}", KRAKEN_DECOMPRESS_SYMBOL, produced));
        }
        // The sign is tested first, because a negative value cast to size_t would look like a huge
        // length. Past this check the resize below can only shrink the buffer, which drops the
        // slack.
        if (static_cast<std::size_t>(produced) > size) {
            throw CodecError(
                fmt::format("{} сообщил {} байт при буфере {}", KRAKEN_DECOMPRESS_SYMBOL, produced, size));
        }
        out.resize(static_cast<std::size_t>(produced));
        return out;
    }

    std::optional<std::filesystem::path> file() const override {
        if (library_->path().empty()) {
            return std::nullopt;
        }
        return library_->path();
    }

  private:
    // Shares ownership of the library so that it outlives every call through function_, which
    // points into it.
    std::shared_ptr<DynamicLibrary> library_;
    KrakenDecompressFn function_;
};

// Larger copies are given back at once, so that one huge save does not pin its memory.
constexpr std::size_t KEPT_COPY_CAPACITY = std::size_t{64} << 20;

std::mutex slot_mutex;
DecoderPtr slot;

std::mutex search_mutex;
std::vector<std::filesystem::path> search_path;

std::string display(const std::string& trimmed) {
    return trimmed.empty() ? "<unknown>" : trimmed;
}

DecoderPtr open_native(const std::filesystem::path& file) {
    auto library = DynamicLibrary::open(file);
    auto function = reinterpret_cast<KrakenDecompressFn>(library->symbol(KRAKEN_DECOMPRESS_SYMBOL.data()));
    return std::make_shared<NativeDecoder>(std::move(library), function);
}

}  // namespace

// The check comes before the lock and the assignment, so a refused decoder leaves the registered
// one in place.
void register_decoder(DecoderPtr decoder) {
    if (!decoder || !decoder->offers_decompress()) {
        throw CodecError("Decoder должен предоставлять decompress(stream, size)");
    }
    const std::lock_guard lock(slot_mutex);
    slot = std::move(decoder);
}

void clear_registered_decoder() {
    const std::lock_guard lock(slot_mutex);
    slot.reset();
}

// Returns a shared pointer by value: a caller keeps its decoder alive even if another thread
// clears or replaces the slot meanwhile.
DecoderPtr registered_decoder() {
    const std::lock_guard lock(slot_mutex);
    return slot;
}

std::filesystem::path default_vendor_dir() {
    return program_root() / "vendor";
}

std::vector<std::filesystem::path> decoder_search_path() {
    const std::lock_guard lock(search_mutex);
    return search_path;
}

// A directory already listed keeps its position, so repeated loads do not lengthen the path.
void prepend_decoder_search_dir(const std::filesystem::path& dir) {
    const std::lock_guard lock(search_mutex);
    if (std::find(search_path.begin(), search_path.end(), dir) == search_path.end()) {
        search_path.insert(search_path.begin(), dir);
    }
}

// Walks a copy of the search path, so no lock is held during file checks and loading. The first
// directory that has the file decides: if opening it throws, later directories are not tried.
DecoderPtr import_platform_decoder(const std::string& module) {
    const std::string file_name = library_file_name(module);
    for (const auto& dir : decoder_search_path()) {
        std::error_code error;
        // With an error code, an unreadable or missing directory counts as a miss instead of
        // throwing.
        if (std::filesystem::is_regular_file(dir / file_name, error)) {
            return open_native(dir / file_name);
        }
    }
    // A bare file name without a directory leaves the lookup to the system's library search.
    return open_native(file_name);
}

DecoderPtr load_decoder(const LoadDecoderOptions& options) {
    // Naming a system or machine asks about that platform, so the registered decoder is skipped. A
    // custom importer alone does not skip it.
    if (!options.system && !options.machine) {
        if (auto decoder = registered_decoder()) {
            return decoder;
        }
    }
    const std::string raw_system = trimmed(options.system ? *options.system : system_name());
    const std::string raw_machine = trimmed(options.machine ? *options.machine : machine_name());
    const std::string system = ascii_lower(raw_system);
    std::string machine = ascii_lower(raw_machine);
    // Lets spellings such as "x86-64" match "x86_64" below; messages still show the trimmed
    // original.
    std::replace(machine.begin(), machine.end(), '-', '_');
    const std::string shown = display(raw_system) + "/" + display(raw_machine);

    if ((system != "linux" && system != "windows") || (machine != "amd64" && machine != "x86_64")) {
        throw CodecError(fmt::format(
            "Платформа {} не поддерживается. Нужны Linux или Windows x86_64/AMD64 и зависимость {}.", shown,
            DECODER_REQUIREMENT));
    }

    std::string hint(DECODER_REQUIREMENT);
    if (system == "linux") {
        hint += " или legacy vendor/" + legacy_decoder_file_name();
    }
    // Builds the exception without throwing it, so each catch block below can report its own
    // cause.
    const auto failure = [&](const std::exception& error) {
        return CodecError(
            fmt::format("Не удалось загрузить decoder для {}: {} ({}).", shown, hint, describe(error)));
    };
    const DecoderImporter& importer =
        options.importer ? options.importer : DecoderImporter(import_platform_decoder);
    const std::string module(DECODER_MODULE);

    try {
        return importer(module);
    } catch (const std::exception& first) {
        if (system != "linux") {
            throw failure(first);
        }
        const std::filesystem::path vendor = options.vendor_dir ? *options.vendor_dir : default_vendor_dir();
        std::error_code error;
        if (!std::filesystem::is_regular_file(vendor / legacy_decoder_file_name(), error)) {
            throw failure(first);
        }
        // The retry calls the same importer, and the platform loader sees the new directory
        // because it rereads the path on each call. The directory stays listed for later loads
        // too.
        prepend_decoder_search_dir(vendor);
        try {
            return importer(module);
        } catch (const std::exception& second) {
            throw failure(second);
        }
    }
}

Bytes decompress(ByteView stream, std::int64_t unpacked_size, DecoderPtr decoder) {
    // The signed size is checked before the cast to size_t, where a negative value would turn into
    // an enormous one. The upper bound also fits the int that the native call returns.
    if (unpacked_size <= 0 || unpacked_size > MAX_UNPACKED_SIZE) {
        throw CodecError(fmt::format("Недопустимый размер распакованного потока: {}", unpacked_size));
    }
    // The loaded decoder is not stored in the slot, so a later call without a decoder goes through
    // load_decoder again.
    if (!decoder) {
        decoder = load_decoder();
    }
    if (!decoder || !decoder->offers_decompress()) {
        throw CodecError("Загруженный decoder не предоставляет decompress(stream, size)");
    }
    const auto size = static_cast<std::size_t>(unpacked_size);
    Bytes result;
    try {
        // The decoder gets its own copy so that a faulty one can never touch the caller's bytes. The
        // copy's memory is kept per thread: a search decodes one save after another, and touching
        // fresh pages for each would cost more than the copy itself.
        thread_local Bytes copy;
        copy.assign(stream.begin(), stream.end());
        result = decoder->decompress(copy, size);
        if (copy.capacity() > KEPT_COPY_CAPACITY) {
            Bytes().swap(copy);
        }
    } catch (const std::exception& error) {
        throw CodecError(fmt::format("Native decoder завершился ошибкой: {}", failure_message(error)));
    }
    // Stands outside the try block so that its message is not wrapped as a decoder failure. A
    // short result is refused as well as a long one.
    if (result.size() != size) {
        throw CodecError(fmt::format("Неверный размер после decoder: {} вместо {}", result.size(), size));
    }
    return result;
}

}  // namespace tarvelle
