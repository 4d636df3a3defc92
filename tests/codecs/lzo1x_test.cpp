/*
 * Checks LZO1X decoding through the portable decoder, the native one and the dispatcher that picks
 * between them, along with the compressor that writes a payload as one literal run. Hand-made
 * streams pin down single instructions and the wording of refusals, while streams from the real
 * compressor and random mutations are compared with liblzo2. The helpers join byte strings into
 * streams closed by END and turn a refusal into its message, so that it can be compared as plain
 * text.
 */
#include "core/codecs/lzo1x.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::LzoLevel;

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The i / 7 term stops the bytes from repeating every 256 positions, as i * 131 alone would. A far
// match copied from a distance wrong by 256 therefore yields other bytes and fails the comparison.
Bytes filler(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    }
    return out;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

Bytes slice(const Bytes& data, std::size_t from, std::size_t length) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// A far match instruction with length bits 1, so length 1 + 2 = 3, and zero distance bits, which
// LZO1X reserves for the end of a stream.
const Bytes END{0x11, 0x00, 0x00};

// Returns the refusal's text, or a placeholder that equals no expected message when decoding
// succeeds. An exception of another type passes through and fails the test.
std::string portable_failure(ByteView stream, std::int64_t size) {
    try {
        (void)detail::lzo1x_decompress_portable(stream, size);
    } catch (const XRayError& error) {
        return error.what();
    }
    return "<decoded>";
}

std::string dispatch_failure(ByteView stream, std::int64_t size) {
    try {
        (void)lzo1x_decompress(stream, size);
    } catch (const XRayError& error) {
        return error.what();
    }
    return "<decoded>";
}

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> compressor_inputs() {
    Bytes sentences;
    for (int i = 0; sentences.size() < 100000; ++i) {
        const auto line =
            fmt::format("stalker_{} went to {} and found {} artefacts\n", i % 97, i % 13, i % 5);
        sentences.insert(sentences.end(), line.begin(), line.end());
    }
    Bytes periods;
    for (std::size_t period = 1; period <= 9; ++period) {
        for (std::size_t i = 0; i < 3000; ++i) {
            periods.push_back(static_cast<std::uint8_t>('a' + i % period));
        }
    }
    // 238 literals are the longest opening run that a single command byte can state, as 238 + 17 =
    // 255; 239 needs the extended form.
    return {
        {"empty", {}},
        {"one_byte", {0x42}},
        {"literal_238", random_bytes(238, 1)},
        {"literal_239", random_bytes(239, 2)},
        {"text", sentences},
        {"incompressible", random_bytes(80000, 3)},
        {"zeros", Bytes(1 << 20, 0)},
        {"short_periods", periods},
        {"realistic", test::realistic_payload(512 * 1024)},
    };
}

TEST(Lzo1x, StreamsOfTheRealCompressorDecodeIdenticallyOnBothPaths) {
    ASSERT_TRUE(detail::native_lzo_available()) << "liblzo2 is installed on the test machine";
    for (const auto level : {LzoLevel::lzo1x_1, LzoLevel::lzo1x_999}) {
        for (const auto& input : compressor_inputs()) {
            SCOPED_TRACE(input.name + (level == LzoLevel::lzo1x_1 ? " / lzo1x_1" : " / lzo1x_999"));
            const Bytes stream = test::lzo_compress(input.data, level);
            const auto size = static_cast<std::int64_t>(input.data.size());
            EXPECT_EQ(detail::lzo1x_decompress_portable(stream, size), input.data);
            // Asked directly, so that short streams reach the native decoder too; the dispatcher
            // would keep them from it.
            EXPECT_EQ(detail::lzo1x_decompress_native(stream, size), input.data);
            EXPECT_EQ(lzo1x_decompress(stream, size), input.data);
        }
    }
}

struct HandMade {
    std::string name;
    Bytes stream;
    Bytes expected;
};

// An opening byte above 17 means that value minus 17 literals, so 0x15 gives four. In the near
// match 0x4C 0x00 the top three bits give length 2 + 1 = 3 and the next three give distance 3 + 1
// = 4, which copies abc from abcd. The 0x01 after it is a literal run of 1 + 3 = 4 bytes.
TEST(Lzo1xPortable, DecodesEachInstructionKind) {
    // A zero command extends the literal length: 255 for each zero byte after it, then 15 plus the
    // first nonzero byte, plus 3. Here 255 + 15 + 2 + 3 = 275.
    const Bytes run_275 = filler(275);
    // A short match right after four or more literals has length 3 and a distance from 2049 up.
    // 0x04 0x01 gives 2049 + 1 + 4 = 2054, so the copy starts at 2100 - 2054 = 46.
    const Bytes run_2100 = filler(2100);
    // Far distances lie above 16384, hence the long run. In 0x13 41 0x00 the length is 3 + 2 = 5
    // and the distance 16384 + 41 / 4 = 16394, so the copy starts at 6; the low two bits of 41
    // announce one literal, Q.
    const Bytes run_16400 = filler(16400);
    // Bit 3 of 0x18 adds another 16384. The distance is 32768 + 400 / 4 = 32868, so the copy
    // starts at 132, and the empty length bits are extended to 7 + 1 + 2 = 10.
    const Bytes run_33000 = filler(33000);
    const std::vector<HandMade> cases{
        {"first literal run", join({{0x14}, text("abc"), END}), text("abc")},
        {"near match, then a literal run after a match without literals",
         join({{0x15}, text("abcd"), {0x4C, 0x00}, {0x01}, text("wxyz"), END}), text("abcdabcwxyz")},
        {"literal run with a length extension", join({{0x00, 0x00, 0x02}, run_275, END}), run_275},
        {"short matches after one to three literals",
         join({{0x13}, text("xy"), {0x05, 0x00}, text("z"), {0x00, 0x00}, END}), text("xyxyzzz")},
        {"short far match after a run of four or more",
         join({{0x00}, Bytes(8, 0x00), {42}, run_2100, {0x04, 0x01}, END}),
         join({run_2100, slice(run_2100, 46, 3)})},
        {"medium match overlapping its source", join({{0x14}, text("abc"), {0x25, 0x08, 0x00}, END}),
         text("abcabcabca")},
        {"medium match with a length extension at distance one",
         join({{0x12}, text("a"), {0x20, 0x05, 0x00, 0x00}, END}), Bytes(39, 'a')},
        {"medium match at distance eight, longer than the distance",
         join({{0x19}, text("abcdefgh"), {0x32, 0x1C, 0x00}, END}), text("abcdefghabcdefghabcdefghabcd")},
        {"far match with trailing literal",
         join({{0x00}, Bytes(64, 0x00), {62}, run_16400, {0x13, 41, 0x00}, text("Q"), END}),
         join({run_16400, slice(run_16400, 6, 5), text("Q")})},
        {"far match with the high distance bit and a length extension",
         join({{0x00}, Bytes(129, 0x00), {87}, run_33000, {0x18, 0x01, 0x90, 0x01}, END}),
         join({run_33000, slice(run_33000, 132, 10)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<std::int64_t>(c.expected.size());
        EXPECT_EQ(detail::lzo1x_decompress_portable(c.stream, size), c.expected);
        // The reference library reads the same bytes the same way.
        const auto reference = test::liblzo2_decompress_safe(c.stream, c.expected.size());
        EXPECT_EQ(reference.code, 0);
        EXPECT_EQ(reference.output, c.expected);
    }
}

// A stream of at least five bytes that opens with 0x11 carries a version byte next, and version 1
// enables zero runs. In 0x19 0xFD 0xFF 0x02 the run length is 2 * 8 + 1 + 4 = 21, and the low two
// bits of 0xFD announce one literal.
TEST(Lzo1xPortable, ReadsTheBitstreamVersionMarkerAndZeroRuns) {
    const std::vector<HandMade> cases{
        {"zero run of 21 bytes with one trailing literal",
         join({{0x11, 0x01, 0x15}, text("abcd"), {0x19, 0xFD, 0xFF, 0x02}, text("z"), END}),
         join({text("abcd"), Bytes(21, 0), text("z")})},
        {"marker with version 0 and no zero run", join({{0x11, 0x00, 0x14}, text("abc"), END}), text("abc")},
        {"end marker alone is too short to carry a marker", END, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::lzo1x_decompress_portable(c.stream, static_cast<std::int64_t>(c.expected.size())),
                  c.expected);
    }
}

struct Refusal {
    std::string name;
    Bytes stream;
    std::int64_t size;
    std::string message;
};

TEST(Lzo1xPortable, RefusesDamagedStreamsWithTheirMessage) {
    // Starts without its literal command, so the cases can put version 0 or 1 in front. Under
    // version 0 the same bytes are an ordinary far match with distance 32768 + 16383 = 49151, far
    // beyond the four bytes written.
    const Bytes zero_run = join({text("abcd"), {0x19, 0xFD, 0xFF, 0x02}, text("z"), END});
    const std::vector<Refusal> cases{
        {"stream of two bytes", {0x11, 0x00}, 0, "поток LZO слишком короткий"},
        {"negative size", END, -1, "недопустимый распакованный размер: -1"},
        {"size above 512 MiB", END, 536870913, "недопустимый распакованный размер: 536870913"},
        {"no command after the first run", join({{0x15}, text("abcd")}), 4, "поток LZO обрезан"},
        {"match byte missing", join({{0x15}, text("abcd"), {0x4C}}), 7, "поток LZO обрезан"},
        {"length extension cut off", {0x00, 0x00, 0x00}, 100, "поток LZO обрезан"},
        {"literals cut off", join({{0x1B}, text("ab")}), 10, "литеральный участок LZO обрезан"},
        {"medium match distance cut off", join({{0x15}, text("abcd"), {0x25}}), 11,
         "поток LZO обрезан на смещении"},
        {"end marker cut off", join({{0x15}, text("abcd"), {0x11, 0x00}}), 4,
         "поток LZO обрезан на смещении"},
        {"distance before the output", join({{0x12}, text("a"), {0x4C, 0x00}, END}), 4,
         "некорректная обратная ссылка LZO"},
        {"literals past the declared size", join({{0x15}, text("abcd"), END}), 2,
         "распакованный размер превышает заголовок"},
        {"match past the declared size", join({{0x15}, text("abcd"), {0x4C, 0x00}, END}), 5,
         "распакованный размер превышает заголовок"},
        {"fewer bytes than declared", join({{0x15}, text("abcd"), END}), 5,
         "неверный размер после распаковки: 4 вместо 5"},
        {"bytes after the end marker", join({{0x15}, text("abcd"), END, {0x00}}), 4,
         "после LZO end marker остались байты"},
        {"end marker with a length other than 3", join({{0x15}, text("abcd"), {0x12, 0x00, 0x00}}), 4,
         "неверный LZO end marker"},
        {"zero run in a stream of version 0", join({{0x11, 0x00, 0x15}, zero_run}), 26,
         "некорректная обратная ссылка LZO"},
        {"zero run length byte missing", join({{0x11, 0x01, 0x15}, text("abcd"), {0x19, 0xFD, 0xFF}}), 26,
         "zero-run extension LZO обрезан"},
        {"zero run past the declared size", join({{0x11, 0x01, 0x15}, zero_run}), 20,
         "нулевой участок превышает размер payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portable_failure(c.stream, c.size), "X-Ray: " + c.message);
    }
}

TEST(Lzo1xPortable, BoundsTheZeroBytesOfALengthExtension) {
    // One zero byte adds 255 to a length, so 2105377 of them reach 536871135, the first multiple
    // past the 512 MiB limit of 536870912.
    constexpr std::size_t bound = 2105377;
    const auto extension = [](Bytes prefix, std::size_t zeros) {
        prefix.insert(prefix.end(), zeros, 0x00);
        prefix.push_back(0x01);
        return prefix;
    };
    const Bytes literal{0x00};
    const Bytes medium = join({{0x15}, text("abcd"), {0x20}});
    const Bytes far = join({{0x15}, text("abcd"), {0x10}});
    // At the bound the literal run passes the length check and fails on its missing literals,
    // although it also exceeds the declared 1000 bytes.
    const std::vector<Refusal> cases{
        {"literal run over the bound", extension(literal, bound + 1), 1000,
         "слишком длинный литеральный участок"},
        {"literal run at the bound", extension(literal, bound), 1000, "литеральный участок LZO обрезан"},
        {"medium match over the bound", extension(medium, bound + 1), 1000, "слишком длинная match-длина"},
        {"far match over the bound", extension(far, bound + 1), 1000, "слишком длинная match-длина"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portable_failure(c.stream, c.size), "X-Ray: " + c.message);
    }
}

TEST(Lzo1xCompress, WritesOneLiteralRunThatEveryDecoderReads) {
    for (const std::size_t size : {0, 1, 4, 238, 239, 273, 274, 528, 529, 530, 70000}) {
        SCOPED_TRACE(size);
        const Bytes payload = random_bytes(size, static_cast<std::uint32_t>(size));
        const Bytes stream = lzo1x_compress(payload);
        // The end marker takes 3 bytes, and a run of up to 238 adds one command byte. Longer runs
        // take a zero command and a closing length byte, which reach 18 + 255 = 273, then one zero
        // byte for each 255 bytes begun beyond that: 274 and 528 need one, 529 needs two.
        const std::size_t overhead = size == 0     ? 3
                                     : size <= 238 ? 4
                                                   : 5 + (size > 273 ? (size - 273 + 254) / 255 : 0);
        EXPECT_EQ(stream.size(), size + overhead);
        // An empty payload is just the end marker, which does begin with 17. Otherwise the first
        // byte is size + 17, at least 18, or zero for a long run.
        if (size > 0) {
            EXPECT_NE(stream.front(), 17u) << "never mistaken for a version marker";
        }
        EXPECT_EQ(detail::lzo1x_decompress_portable(stream, static_cast<std::int64_t>(size)), payload);
        const auto reference = test::liblzo2_decompress_safe(stream, size);
        EXPECT_EQ(reference.code, 0);
        EXPECT_EQ(reference.output, payload);
    }
    EXPECT_EQ(lzo1x_compress(Bytes(238, 7)).front(), 0xFF);
    const Bytes long_run = lzo1x_compress(Bytes(239, 7));
    EXPECT_EQ(long_run[0], 0x00);
    EXPECT_EQ(long_run[1], 0xDD);
    EXPECT_EQ(lzo1x_compress({}), END);
}

TEST(Lzo1x, LongStreamsGoToTheNativeDecoderWithoutFallback) {
    ASSERT_TRUE(detail::native_lzo_available());
    const Bytes payload = random_bytes(70000, 9);
    const Bytes stream = lzo1x_compress(payload);
    ASSERT_GE(stream.size(), NATIVE_LZO_MIN_STREAM);

    // liblzo2 does not check the end marker's length; the portable decoder does. The dispatcher's
    // answer shows which one it asked.
    Bytes lenient_end = stream;
    // Turns END's 0x11 into 0x12, a length of 4 instead of 3, and leaves the payload bytes alone.
    lenient_end[lenient_end.size() - 3] = 0x12;
    EXPECT_EQ(lzo1x_decompress(lenient_end, 70000), payload);
    EXPECT_EQ(portable_failure(lenient_end, 70000), "X-Ray: неверный LZO end marker");
    // At eight bytes this stream stays with the portable decoder, which refuses the same change.
    const Bytes short_stream = join({{0x15}, text("abcd"), {0x12, 0x00, 0x00}});
    EXPECT_EQ(dispatch_failure(short_stream, 4), "X-Ray: неверный LZO end marker");

    EXPECT_EQ(dispatch_failure(stream, 70001), "X-Ray: native decoder вернул размер 70000 вместо 70001");
    // The expected code is taken from liblzo2 itself, so the test does not depend on which error
    // it reports for a missing last byte.
    const Bytes truncated = slice(stream, 0, stream.size() - 1);
    EXPECT_EQ(dispatch_failure(truncated, 70000),
              fmt::format("X-Ray: поток LZO отклонён native decoder: code={}",
                          test::liblzo2_decompress_safe(truncated, 70000).code));

    // A zero run only the portable decoder understands: the native refusal stands.
    Bytes zero_run = join(
        {{0x11, 0x01}, Bytes(stream.begin(), stream.end() - 3), {0x19, 0xFD, 0xFF, 0x02}, text("z"), END});
    const Bytes decoded = detail::lzo1x_decompress_portable(zero_run, 70022);
    EXPECT_EQ(decoded, join({payload, Bytes(21, 0), text("z")}));
    // The portable decoder has just read this stream, so a refusal naming the native one shows
    // that the dispatcher does not retry.
    EXPECT_NE(dispatch_failure(zero_run, 70022).find("native decoder"), std::string::npos);
}

// Damaged and random streams: the portable decoder never accepts what liblzo2 refuses, never
// produces other bytes, and refuses only what it must (liblzo2 takes any end marker length).
TEST(Lzo1xPortable, AgreesWithLiblzo2OnDamagedAndRandomStreams) {
    const Bytes payload = test::realistic_payload(3000, 5);
    const std::vector<Bytes> seeds{test::lzo_compress(payload, LzoLevel::lzo1x_1),
                                   test::lzo_compress(payload, LzoLevel::lzo1x_999),
                                   lzo1x_compress(slice(payload, 0, 300))};
    std::mt19937 random(7);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes stream;
        std::size_t size = 0;
        if (round % 4 == 3) {
            stream = random_bytes(random() % 64, static_cast<std::uint32_t>(round));
            size = random() % 200;
        } else {
            const auto& seed = seeds[random() % seeds.size()];
            stream = seed;
            // Tells the 300-byte seed by the length of its stream, 306 bytes, so the two other
            // seeds must not compress to that same length.
            size = seed.size() == seeds[2].size() ? 300 : payload.size();
            switch (random() % 4) {
                case 0:
                    // XOR with 1 to 255, never 0, so the byte really changes.
                    stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
                    break;
                case 1:
                    stream.resize(random() % stream.size());
                    break;
                case 2:
                    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(random() % stream.size()),
                                  static_cast<std::uint8_t>(random()));
                    break;
                default:
                    // Shifts the size by -4 to +3; one draw in eight leaves stream and size
                    // intact.
                    size = size - 4 + random() % 8;
            }
        }
        if (stream.size() >= 5 && stream[0] == 17) {
            continue;  // a version marker, which liblzo2 does not know
        }
        SCOPED_TRACE(round);
        const auto reference = test::liblzo2_decompress_safe(stream, size);
        // liblzo2 can report success for an output shorter than the buffer, while the portable
        // decoder demands the exact size.
        const bool reference_ok = reference.code == 0 && reference.output.size() == size;
        try {
            const Bytes decoded = detail::lzo1x_decompress_portable(stream, static_cast<std::int64_t>(size));
            ++accepted;
            EXPECT_TRUE(reference_ok);
            EXPECT_EQ(decoded, reference.output);
        } catch (const XRayError& error) {
            // Where both decoders refuse, the portable message is not compared.
            if (reference_ok) {
                EXPECT_STREQ(error.what(), "X-Ray: неверный LZO end marker");
            }
        }
    }
    EXPECT_GT(accepted, 100) << "the mutations should leave many streams intact";
}

}  // namespace
}  // namespace tarvelle
