/*
 * Unpacks LZO1X payloads and packs new ones as plain literal runs without searching for matches.
 * lzo1x_decompress checks the arguments, then sends streams of at least NATIVE_LZO_MIN_STREAM
 * bytes to the system LZO library if one was found, and the rest to PortableDecoder. Both decoders
 * must produce exactly the size the caller expects, and problems are reported through fail_xray.
 * The library is looked up once, on first need, and the outcome is shared by later calls.
 */
#include "core/codecs/lzo1x.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/dynamic_library.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

namespace {

// More zero bytes than this in one length extension would describe a run longer than any payload.
constexpr std::size_t MAX_EXTENSION_ZEROS = XRAY_MAX_UNPACKED_SIZE / 255 + 1;

// As the first byte of a stream of five bytes or more, it announces a version byte. The length
// condition keeps the three-byte stream of an empty payload, 11 00 00, from being read as a
// header.
constexpr std::uint8_t VERSION_MARKER = 17;
// Added to the 11-bit count of a zero-run command, which therefore covers 4 to 2051 bytes.
constexpr std::size_t MIN_ZERO_RUN = 4;

void check_arguments(ByteView stream, std::int64_t expected_size) {
    if (expected_size < 0 || expected_size > XRAY_MAX_UNPACKED_SIZE) {
        fail_xray(fmt::format("недопустимый распакованный размер: {}", expected_size));
    }
    // The end marker alone takes three bytes, so nothing shorter can be complete.
    if (stream.size() < 3) {
        fail_xray("поток LZO слишком короткий");
    }
}

// Every length meets the ends of both buffers in `literals`, `match` or the zero run, before any
// byte moves. The output grows inside a capacity reserved for the declared size, so its address never
// changes and a lying header costs address space, not memory.
class PortableDecoder {
  public:
    // Expects `out` to be empty and sizes it for a guess, not for the full limit: a 1000-byte
    // stream starts with at most 69536 bytes. `out_end_` marks the end of the bytes available so
    // far, and grow moves it towards the limit.
    PortableDecoder(ByteView stream, Bytes& out, std::size_t limit)
        : ip_(stream.data()), in_end_(stream.data() + stream.size()), out_(out), limit_(limit) {
        out_.reserve(limit_);
        out_.resize(std::min(limit_, stream.size() * 4 + 65536));
        op_ = out_.data();
        out_end_ = out_.data() + out_.size();
    }

    // Each pass reads one command. Match commands set `back`, `length` and `trailing` and share
    // the tail of the loop; literal runs and zero runs do their own output and continue. The end
    // marker is the one way to return, and the result is the number of bytes written.
    [[nodiscard]] std::size_t run() {
        if (in_left() >= 5 && ip_[0] == VERSION_MARKER) {
            version_ = ip_[1];
            ip_ += 2;
        }
        // What the previous instruction left: 0 = match without literals, 1..3 = that many literals,
        // 4 = a literal run of four or more. It decides what a command byte below 16 means.
        std::size_t state = 0;
        // A first command above 17 is a literal run of its value less 17. For 0x15 (21) that is 4
        // literals and state 4; for 0x13 it is 2 literals and state 2, as if they had trailed a
        // match.
        if (ip_ != in_end_ && *ip_ > 17) {
            const std::size_t count = *ip_++ - 17u;
            literals(count);
            state = count < 4 ? count : 4;
        }
        for (;;) {
            const std::size_t c = next();
            std::size_t length = 0;
            std::size_t back = 0;
            std::size_t trailing = 0;
            if (c < 16) {
                if (state == 0) {
                    // Command 5 copies 8 literals. Command 0 extends the count: 00 01 gives 15 + 1
                    // + 3 = 19.
                    const std::size_t run = c != 0 ? c : extension(15, "слишком длинный литеральный участок");
                    literals(run + 3);
                    state = 4;
                    continue;
                }
                const std::size_t h = next();
                // The same two bytes mean different matches by state. With c = 5 and h = 2, one
                // literal trails in both cases, but after 1 to 3 literals the match is 2 bytes
                // from 10 back, and after a longer run 3 bytes from 2058 back.
                if (state < 4) {
                    length = 2;
                    back = 1 + (c >> 2) + (h << 2);
                } else {
                    length = 3;
                    back = 2049 + (c >> 2) + (h << 2);
                }
                trailing = c & 3;
            } else if (c >= 64) {
                const std::size_t h = next();
                // Lengths 3 to 8 at distances 1 to 2048. For c = 0x6D and h = 2: length 4,
                // distance 1 + 3 + 16 = 20, one trailing literal.
                length = (c >> 5) + 1;
                back = 1 + ((c >> 2) & 7) + (h << 3);
                trailing = c & 3;
            } else if (c >= 32) {
                // Extension bytes sit between the command and its offset, so the length has to be
                // read before take_u16. Distances run from 1 to 16384.
                length = 2 + ((c & 31) != 0 ? c & 31 : extension(31, "слишком длинная match-длина"));
                const std::size_t d = take_u16();
                back = 1 + (d >> 2);
                trailing = d & 3;
            } else {
                // Looks without consuming, because in an ordinary match with c & 7 equal to 0
                // these bytes begin the length extension, not the offset. The zero-run form is
                // recognised only after a non-zero version byte.
                const std::size_t peeked = peek_u16();
                if (version_ != 0 && (peeked & 0xFFFC) == 0xFFFC && (c & 0xF8) == 0x18) {
                    ip_ += 2;
                    if (ip_ == in_end_) {
                        fail_xray("zero-run extension LZO обрезан");
                    }
                    // The low three bits come from the command and the upper eight from the next
                    // byte: c = 0x1A followed by 3 gives (2 | 24) + 4 = 30 zeros.
                    const std::size_t run = ((c & 7) | (std::size_t{*ip_++} << 3)) + MIN_ZERO_RUN;
                    if (run > limit_ - produced()) {
                        fail_xray("нулевой участок превышает размер payload");
                    }
                    make_room(run);
                    std::memset(op_, 0, run);
                    op_ += run;
                    // The low two bits of the pair already consumed give the trailing literals, 0
                    // to 3, just as they do in a match offset.
                    state = peeked & 3;
                    literals(state);
                    continue;
                }
                length = 2 + ((c & 7) != 0 ? c & 7 : extension(7, "слишком длинная match-длина"));
                const std::size_t d = take_u16();
                trailing = d & 3;
                // This combination would mean a distance of exactly 16384, which the command at 32
                // and above can already express, so it is reserved for the end marker. In 11 00 00
                // the length comes to 2 + 1 = 3.
                if ((c & 8) == 0 && (d >> 2) == 0) {
                    if (length != 3) {
                        fail_xray("неверный LZO end marker");
                    }
                    if (ip_ != in_end_) {
                        fail_xray("после LZO end marker остались байты");
                    }
                    return produced();
                }
                // Bit 3 of the command adds another 16384, so the distances here start at 16385,
                // right after the range of the previous form.
                back = ((c & 8) << 11) + (d >> 2) + 16384;
            }
            match(back, length);
            literals(trailing);
            // The trailing count becomes the state, so a command below 16 right after a match
            // starts a literal run if nothing trailed, and is a short match otherwise.
            state = trailing;
        }
    }

  private:
    [[nodiscard]] std::size_t in_left() const noexcept { return static_cast<std::size_t>(in_end_ - ip_); }
    [[nodiscard]] std::size_t out_left() const noexcept { return static_cast<std::size_t>(out_end_ - op_); }
    [[nodiscard]] std::size_t produced() const noexcept {
        return static_cast<std::size_t>(op_ - out_.data());
    }

    // Grows the output for `count` more bytes (plus slack for the wide copies); the declared size
    // is the hard end.
    void make_room(std::size_t count) {
        if (count > out_left()) {
            grow(count);
        }
    }
    // At least doubles the size, so that many small instructions do not each cause a resize.
    // Capping at the limit still leaves room for `count`, since the check above it has compared
    // `count` with what remains. The pointers are rebuilt from the offset saved beforehand.
    [[gnu::noinline]] void grow(std::size_t count) {
        const std::size_t done = produced();
        if (count > limit_ - done) {
            fail_xray("распакованный размер превышает заголовок");
        }
        const std::size_t wanted = std::max(out_.size() * 2, done + count + 16);
        out_.resize(std::min(limit_, wanted));  // within the reserved capacity: no move
        op_ = out_.data() + done;
        out_end_ = out_.data() + out_.size();
    }

    [[nodiscard]] std::size_t next() {
        if (ip_ == in_end_) {
            fail_xray("поток LZO обрезан");
        }
        return *ip_++;
    }

    // Little-endian: the low byte comes first, and its two lowest bits hold the trailing literal
    // count.
    [[nodiscard]] std::size_t peek_u16() const {
        if (in_left() < 2) {
            fail_xray("поток LZO обрезан на смещении");
        }
        return std::size_t{ip_[0]} | (std::size_t{ip_[1]} << 8);
    }
    [[nodiscard]] std::size_t take_u16() {
        const std::size_t value = peek_u16();
        ip_ += 2;
        return value;
    }

    // A run of zero bytes, each worth 255, closed by the first non-zero byte.
    [[nodiscard]] std::size_t extension(std::size_t base, std::string_view too_long) {
        // With base 15, the bytes 00 00 05 give 2 · 255 + 15 + 5 = 530. Limiting the zeros keeps a
        // long row of them from describing an absurd length. The closing byte is consumed as well,
        // leaving ip_ on whatever follows the extension.
        const std::uint8_t* const first = ip_;
        for (;;) {
            if (ip_ == in_end_) {
                fail_xray("поток LZO обрезан");
            }
            if (*ip_ != 0) {
                break;
            }
            ++ip_;
            if (static_cast<std::size_t>(ip_ - first) > MAX_EXTENSION_ZEROS) {
                fail_xray(too_long);
            }
        }
        const auto zeros = static_cast<std::size_t>(ip_ - first);
        return 255 * zeros + base + *ip_++;
    }

    // Checks the input first and the output second, then copies. memcpy requires that the two
    // ranges do not overlap, so the stream must not lie inside the output buffer.
    void literals(std::size_t count) {
        if (count == 0) {
            return;
        }
        if (count > in_left()) {
            fail_xray("литеральный участок LZO обрезан");
        }
        make_room(count);
        // Short runs dominate; a fixed 16-byte copy stays inside both buffers and the bytes it writes
        // past the run lie ahead of the output position, where later instructions overwrite them.
        if (count <= 16 && in_left() >= 16 && out_left() >= 16) {
            std::memcpy(op_, ip_, 16);
        } else {
            std::memcpy(op_, ip_, count);
        }
        ip_ += count;
        op_ += count;
    }

    // The LZO overlapping copy: byte after byte from `back` bytes behind the output position.
    void match(std::size_t back, std::size_t length) {
        // A distance may reach back to the first byte written but not before it, so a match in an
        // empty output is refused too.
        if (back > produced()) {
            fail_xray("некорректная обратная ссылка LZO");
        }
        make_room(length);
        const std::uint8_t* from = op_ - back;
        std::uint8_t* to = op_;
        std::uint8_t* const end = op_ + length;
        op_ = end;
        // Needs a distance of 8 so that source and target of a step do not overlap, and 8 spare
        // bytes because the last step can overshoot by up to 7: a length of 9 writes 16 bytes.
        if (back >= 8 && static_cast<std::size_t>(out_end_ - end) >= 8) {
            // Each 8-byte step reads only bytes already written; the overshoot stays ahead of `end`.
            do {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            } while (to < end);
        } else if (back == 1) {
            // Distance 1 repeats the last byte, which is a plain fill.
            std::memset(to, *from, length);
        } else {
            // Distances 2 to 7, and copies close to the end of the buffer. Going byte by byte lets
            // the copy read its own output: distance 2 and length 5 after "ab" append "ababa".
            while (to != end) {
                *to++ = *from++;
            }
        }
    }

    // The unread input is [ip_, in_end_), and op_ is where the next output byte goes.
    const std::uint8_t* ip_;
    const std::uint8_t* const in_end_;
    Bytes& out_;
    const std::size_t limit_;
    std::uint8_t* op_ = nullptr;
    std::uint8_t* out_end_ = nullptr;
    // Zero, the value without a header, turns zero-run commands off, so their bit pattern is read
    // as an ordinary match.
    std::uint8_t version_ = 0;
};

// lzo1x_decompress_safe(src, src_len, dst, &dst_len, wrkmem); lzo_uint is pointer-sized.
using LzoDecompressSafe = int (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*, void*);

// A null `decompress` means no usable library was found. Otherwise `library` keeps the owner of
// that function pointer alive.
struct NativeLzo {
    std::shared_ptr<DynamicLibrary> library;
    LzoDecompressSafe decompress = nullptr;
    std::filesystem::path file;
};

const NativeLzo& native_lzo() {
    // A function-local static is initialised once even when threads race for it. A failed search
    // is remembered as well, so a library installed later is not noticed by a running process.
    static const NativeLzo instance = [] {
        NativeLzo found;
        std::vector<std::string> names;
#ifndef _WIN32
        names.push_back(library_file_name("lzo2") + ".2");  // the runtime package ships only the soname
#endif
        names.push_back(library_file_name("lzo2"));
        for (const auto& name : names) {
            try {
                auto library = DynamicLibrary::open(name);
                // A library that opens but lacks the function is dropped, and the next name is
                // tried.
                if (void* symbol = library->symbol("lzo1x_decompress_safe")) {
                    found.decompress = reinterpret_cast<LzoDecompressSafe>(symbol);
                    // The path is read before the library pointer is moved away; if it is empty,
                    // the requested name stands in for it.
                    found.file = library->path().empty() ? std::filesystem::path(name) : library->path();
                    found.library = std::move(library);
                    break;
                }
            } catch (const LibraryLoadError&) {
                // Optional: the portable decoder serves without it.
            }
        }
        return found;
    }();
    return instance;
}

}  // namespace

namespace detail {

Bytes lzo1x_decompress_portable(ByteView stream, std::int64_t expected_size) {
    Bytes out;
    lzo1x_decompress_portable_into(stream, expected_size, out);
    return out;
}

// Replaces the contents of `out` and can reuse its capacity from one call to the next. `stream`
// must not point into `out`, which is cleared and overwritten. If decoding fails midway, `out` is
// left with partial data.
void lzo1x_decompress_portable_into(ByteView stream, std::int64_t expected_size, Bytes& out) {
    check_arguments(stream, expected_size);
    out.clear();
    const std::size_t produced = PortableDecoder(stream, out, static_cast<std::size_t>(expected_size)).run();
    if (produced != static_cast<std::size_t>(expected_size)) {
        fail_xray(fmt::format("неверный размер после распаковки: {} вместо {}", produced, expected_size));
    }
    out.resize(produced);
}

bool native_lzo_available() {
    return native_lzo().decompress != nullptr;
}

Bytes lzo1x_decompress_native(ByteView stream, std::int64_t expected_size) {
    check_arguments(stream, expected_size);
    const LzoDecompressSafe decompress = native_lzo().decompress;
    if (decompress == nullptr) {
        fail_xray("native decoder недоступен");
    }
    Bytes out(static_cast<std::size_t>(expected_size));
    std::uint8_t spare = 0;  // a valid pointer even for an empty output
    // Passed in as the room available and set by the library to the number of bytes written, hence
    // the comparison after the call.
    std::size_t produced = out.size();
    const int code =
        decompress(stream.data(), stream.size(), out.empty() ? &spare : out.data(), &produced, nullptr);
    if (code != 0) {
        fail_xray(fmt::format("поток LZO отклонён native decoder: code={}", code));
    }
    if (produced != out.size()) {
        fail_xray(fmt::format("native decoder вернул размер {} вместо {}", produced, expected_size));
    }
    return out;
}

}  // namespace detail

std::optional<std::filesystem::path> native_lzo_library() {
    const NativeLzo& native = native_lzo();
    if (native.decompress == nullptr) {
        return std::nullopt;
    }
    return native.file;
}

Bytes lzo1x_decompress(ByteView stream, std::int64_t expected_size) {
    check_arguments(stream, expected_size);
    // The size test comes first, so short streams do not trigger the library search. A stream the
    // library rejects is reported as an error and is not retried with the portable decoder.
    if (stream.size() >= NATIVE_LZO_MIN_STREAM && detail::native_lzo_available()) {
        return detail::lzo1x_decompress_native(stream, expected_size);
    }
    return detail::lzo1x_decompress_portable(stream, expected_size);
}

Bytes lzo1x_compress(ByteView payload) {
    Bytes out;
    lzo1x_compress_append(payload, out);
    return out;
}

// Appends one complete stream after whatever `out` already holds. `payload` must not refer to
// memory inside `out`, because the reserve may move it. An empty payload yields the end marker
// alone.
void lzo1x_compress_append(ByteView payload, Bytes& out) {
    out.reserve(out.size() + payload.size() + payload.size() / 255 + 8);
    const std::size_t length = payload.size();
    if (length > 0) {
        // The opening byte holds 17 plus the length, so 238 is the longest run that fits (255).
        if (length <= 238) {
            out.push_back(static_cast<std::uint8_t>(17 + length));
        } else {
            // A literal run of 18 + 255·Z + V bytes: 0x00, Z zero bytes, then V (1..255).
            const std::size_t rest = length - 18;
            // Subtracting 1 keeps the last byte within 1 to 255, because a final 0 would be read
            // as one more extension byte. For 1000 bytes, rest = 982, zeros = 981 / 255 = 3 and
            // the last byte is 982 - 765 = 217; the decoder computes 765 + 15 + 217 + 3 = 1000.
            const std::size_t zeros = rest > 255 ? (rest - 1) / 255 : 0;
            out.insert(out.end(), zeros + 1, 0x00);
            out.push_back(static_cast<std::uint8_t>(rest - 255 * zeros));
        }
        out.insert(out.end(), payload.begin(), payload.end());
    }
    // The end marker, without which the decoder would run off the input and report a cut-off
    // stream.
    out.insert(out.end(), {0x11, 0x00, 0x00});
}

}  // namespace tarvelle
