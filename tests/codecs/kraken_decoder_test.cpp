/*
 * Tests how a decoder is chosen, loaded, registered and called, and the exact CodecError text each
 * failure yields. Most tests replace the native library with FakeDecoder, whose answer is a
 * settable function, and the system import with ScriptedImporter, which fails a set number of
 * times and then hands back such a fake. The last two tests copy real shared libraries into a
 * temporary vendor directory and go through the platform loader. The registered decoder and the
 * search path outlive a single call, so the fixture empties the decoder slot after each test.
 */
#include "core/codecs/kraken_decoder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

// An in-memory decoder whose answer each test chooses.
class FakeDecoder final : public Decoder {
  public:
    // By default the output has exactly the requested length, so it passes the length check in
    // decompress(); the fill value 7 lets a test recognise this fake's output.
    std::function<Bytes(ByteView, std::size_t)> answer = [](ByteView, std::size_t size) {
        return Bytes(size, 7);
    };
    // Setting this to false makes a decoder that registration and decompress() must both refuse.
    bool offers = true;
    // Mutable because decompress() is const yet has to record that it ran.
    mutable int calls = 0;
    // Kept for comparing addresses only; the buffer behind it belongs to the caller and may be
    // gone once decompress() returns.
    mutable const std::uint8_t* seen = nullptr;

    bool offers_decompress() const noexcept override { return offers; }
    Bytes decompress(ByteView stream, std::size_t size) const override {
        ++calls;
        seen = stream.data();
        return answer(stream, size);
    }
};

constexpr auto message_of = &test::message_of<CodecError>;

class CodecTest : public ::testing::Test {
  protected:
    // A decoder left in the slot would answer plain load_decoder() calls in later tests. It also
    // runs when the slot is already empty.
    void TearDown() override { clear_registered_decoder(); }
};

// An importer that records its calls and fails with LibraryLoadError while `failures` last.
struct ScriptedImporter {
    // Held by pointer because get() copies the whole struct into the callable; the test's object
    // and the copy then count in the same integer.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    // Shared for the same reason, and its length sets how many attempts fail before one succeeds.
    std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();
    DecoderPtr success = std::make_shared<FakeDecoder>();

    DecoderImporter get() const {
        // Capturing *this by value lets the callable outlive the ScriptedImporter it came from.
        return [*this](const std::string& module) -> DecoderPtr {
            EXPECT_EQ(module, "ooz");
            // The old count is the index of this attempt: with one error listed, attempt 0 throws
            // errors[0] and attempt 1 returns success.
            const int index = (*calls)++;
            if (index < static_cast<int>(errors->size())) {
                throw LibraryLoadError((*errors)[static_cast<std::size_t>(index)]);
            }
            return success;
        };
    }
};

// A std::string, so that it can be joined to string literals with + in the expected messages.
const std::string REQUIREMENT(DECODER_REQUIREMENT);

// Names match regardless of case, outer whitespace and, as in X86-64, a hyphen in place of the
// underscore. The error text shows the trimmed name in its original case, so "  Linux " with "
// ARM64 " reads Linux/ARM64, and an empty name reads <unknown>.
TEST_F(CodecTest, PlatformNamesAreNormalisedBeforeTheCheck) {
    struct Case {
        std::string system, machine;
        bool supported;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Linux", "X86-64", true, ""},
        {" Windows ", "AMD64", true, ""},
        {"linux", " x86_64\t", true, ""},
        {"Linux", "aarch64", false, "Linux/aarch64"},
        {"  Linux ", " ARM64 ", false, "Linux/ARM64"},
        {"", "x86_64", false, "<unknown>/x86_64"},
        {"Darwin", "", false, "Darwin/<unknown>"},
    };
    for (const auto& c : cases) {
        ScriptedImporter importer;
        const auto call = [&] {
            (void)load_decoder({.importer = importer.get(), .system = c.system, .machine = c.machine});
        };
        if (c.supported) {
            EXPECT_NO_THROW(call()) << c.system << "/" << c.machine;
            EXPECT_EQ(*importer.calls, 1);
        } else {
            EXPECT_EQ(message_of(call),
                      "Платформа " + c.shown +
                          " не поддерживается. Нужны Linux или Windows x86_64/AMD64 и зависимость " +
                          REQUIREMENT + ".");
            EXPECT_EQ(*importer.calls, 0) << "no load may be attempted on an unsupported platform";
        }
    }
}

// On Linux a failed import is retried once if the vendor directory holds libooz.so, and the
// message quotes the last error. Windows makes one attempt even though its case points at a
// directory that has the file.
TEST_F(CodecTest, LoadFailureMessagesNameTheRequirementAndTheLastAttempt) {
    test::TempDir empty_vendor;
    test::TempDir vendor;
    // The contents don't matter because the importer is scripted; the file's presence alone brings
    // about the second attempt.
    std::ofstream(vendor.path() / "libooz.so") << "not really a library";

    struct Case {
        std::string label, system;
        std::filesystem::path vendor_dir;
        std::vector<std::string> errors;
        int expected_calls;
        std::string expected;
    };
    // Linux messages carry this suffix whether or not the file exists.
    const std::string legacy = " или legacy vendor/libooz.so";
    const std::vector<Case> cases = {
        {"windows has no legacy fallback",
         "Windows",
         vendor.path(),
         {"first"},
         1,
         "Не удалось загрузить decoder для Windows/AMD64: " + REQUIREMENT + " (LibraryLoadError: first)."},
        {"linux without the legacy file",
         "Linux",
         empty_vendor.path(),
         {"first"},
         1,
         "Не удалось загрузить decoder для Linux/AMD64: " + REQUIREMENT + legacy +
             " (LibraryLoadError: first)."},
        {"linux whose legacy file fails too",
         "Linux",
         vendor.path(),
         {"first", "second"},
         2,
         "Не удалось загрузить decoder для Linux/AMD64: " + REQUIREMENT + legacy +
             " (LibraryLoadError: second)."},
    };
    for (const auto& c : cases) {
        ScriptedImporter importer;
        *importer.errors = c.errors;
        const auto message = message_of([&] {
            (void)load_decoder({.importer = importer.get(),
                                .system = c.system,
                                .machine = "AMD64",
                                .vendor_dir = c.vendor_dir});
        });
        EXPECT_EQ(message, c.expected) << c.label;
        EXPECT_EQ(*importer.calls, c.expected_calls) << c.label;
    }
}

TEST_F(CodecTest, LegacyVendorDirectoryJoinsTheSearchPathOnceAndServesTheSecondAttempt) {
    test::TempDir vendor;
    std::ofstream(vendor.path() / "libooz.so") << "placeholder";
    // The second round repeats the load with the directory already on the search path, which must
    // not add it again. Each round needs a fresh importer so that its count starts at 0 and its
    // first attempt fails.
    for (int round = 0; round < 2; ++round) {
        ScriptedImporter importer;
        *importer.errors = {"not on the system"};
        const auto decoder = load_decoder({.importer = importer.get(),
                                           .system = "Linux",
                                           .machine = "x86_64",
                                           .vendor_dir = vendor.path()});
        EXPECT_EQ(decoder, importer.success);
        EXPECT_EQ(*importer.calls, 2);
    }
    const auto path = decoder_search_path();
    ASSERT_FALSE(path.empty());
    // The vendor directory goes to the front, ahead of the other entries.
    EXPECT_EQ(path.front(), vendor.path());
    EXPECT_EQ(std::count(path.begin(), path.end(), vendor.path()), 1);
}

TEST_F(CodecTest, RegisteredDecoderServesPlainCallsOnly) {
    auto mine = std::make_shared<FakeDecoder>();
    register_decoder(mine);
    EXPECT_EQ(registered_decoder(), mine);
    EXPECT_EQ(load_decoder(), mine);

    ScriptedImporter importer;
    // Passing options bypasses the registered decoder, so both calls reach the importer and share
    // its counter, giving 2.
    EXPECT_EQ(load_decoder({.importer = importer.get(), .system = "Linux"}), importer.success);
    EXPECT_EQ(load_decoder({.importer = importer.get(), .machine = "x86_64"}), importer.success);
    EXPECT_EQ(*importer.calls, 2);

    const Bytes stream{1, 2, 3};
    EXPECT_EQ(decompress(stream, 4), Bytes(4, 7)) << "decompress without a decoder uses the registered one";

    clear_registered_decoder();
    EXPECT_EQ(registered_decoder(), nullptr);
}

TEST_F(CodecTest, RegisteringSomethingThatCannotDecodeIsRefusedAndKeepsTheSlot) {
    auto mine = std::make_shared<FakeDecoder>();
    register_decoder(mine);
    auto mute = std::make_shared<FakeDecoder>();
    mute->offers = false;
    // The explicit DecoderPtr gives both list elements one type: a null pointer, then a decoder
    // that offers nothing. After either refusal the earlier decoder must still be registered.
    for (const DecoderPtr& bad : {DecoderPtr{}, DecoderPtr(mute)}) {
        EXPECT_EQ(message_of([&] { register_decoder(bad); }),
                  "Decoder должен предоставлять decompress(stream, size)");
        EXPECT_EQ(registered_decoder(), mine);
    }
}

TEST_F(CodecTest, DecompressRefusesSizesOutsideTheBoundsBeforeLoading) {
    auto decoder = std::make_shared<FakeDecoder>();
    const Bytes stream{1};
    // The casts give the list a single element type, std::int64_t.
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, MAX_UNPACKED_SIZE + 1}) {
        // No decoder is registered or installed: a size failure must come before any load.
        EXPECT_EQ(message_of([&] { (void)decompress(stream, size); }),
                  "Недопустимый размер распакованного потока: " + std::to_string(size));
    }
    // Throwing instead of answering proves that the largest size gets past the bounds check
    // without allocating 536870912 bytes. The upper bound is therefore inclusive.
    decoder->answer = [](ByteView, std::size_t size) -> Bytes {
        throw std::runtime_error("asked for " + std::to_string(size));
    };
    EXPECT_EQ(message_of([&] { (void)decompress(stream, MAX_UNPACKED_SIZE, decoder); }),
              "Native decoder завершился ошибкой: asked for 536870912");
}

TEST_F(CodecTest, DecompressNeverReturnsDataOfTheWrongLength) {
    const Bytes stream{9, 8, 7};
    struct Case {
        std::string label;
        std::function<Bytes(ByteView, std::size_t)> answer;
        std::string expected;
    };
    // With 10 bytes requested, answers of 9 and 11 are both rejected rather than padded or cut,
    // and an exception from the decoder is rethrown as a CodecError that keeps its text.
    const std::vector<Case> cases = {
        {"one byte short", [](ByteView, std::size_t n) { return Bytes(n - 1); },
         "Неверный размер после decoder: 9 вместо 10"},
        {"one byte long", [](ByteView, std::size_t n) { return Bytes(n + 1); },
         "Неверный размер после decoder: 11 вместо 10"},
        {"failing", [](ByteView, std::size_t) -> Bytes { throw std::runtime_error("boom"); },
         "Native decoder завершился ошибкой: boom"},
    };
    for (const auto& c : cases) {
        auto decoder = std::make_shared<FakeDecoder>();
        decoder->answer = c.answer;
        EXPECT_EQ(message_of([&] { (void)decompress(stream, 10, decoder); }), c.expected) << c.label;
    }

    auto mute = std::make_shared<FakeDecoder>();
    mute->offers = false;
    EXPECT_EQ(message_of([&] { (void)decompress(stream, 10, mute); }),
              "Загруженный decoder не предоставляет decompress(stream, size)");
    // The capability is checked before the call, so the decoder is never entered.
    EXPECT_EQ(mute->calls, 0);
}

TEST_F(CodecTest, DecoderWorksOnAPrivateCopyOfTheStream) {
    const Bytes stream{1, 2, 3, 4};
    auto decoder = std::make_shared<FakeDecoder>();
    Bytes seen;
    decoder->answer = [&](ByteView view, std::size_t size) {
        // The bytes are copied during the call, since the view may not be valid afterwards.
        seen.assign(view.begin(), view.end());
        return Bytes(size, 1);
    };
    EXPECT_EQ(decompress(stream, 2, decoder), Bytes(2, 1));
    EXPECT_EQ(seen, stream);
    // Equal contents at a different address show that the decoder got a copy, so it cannot touch
    // the caller's buffer.
    EXPECT_NE(decoder->seen, stream.data());
}

// Through the real platform loader: the stand-in library found as the legacy vendor file.
TEST_F(CodecTest, PlatformLoaderOpensTheLegacyVendorLibrary) {
    test::TempDir vendor;
    std::filesystem::copy_file(TARVELLE_TEST_STANDIN_DECODER, vendor.path() / "libooz.so");
    // No importer is given, so the default one does the loading.
    const auto decoder = load_decoder({.system = "Linux", .machine = "x86_64", .vendor_dir = vendor.path()});
    // An assertion rather than an expectation, because the next check dereferences the value.
    ASSERT_TRUE(decoder->file());
    // Canonical paths compare equal even if the temporary directory is reached through a symlink.
    EXPECT_EQ(std::filesystem::canonical(*decoder->file()),
              std::filesystem::canonical(vendor.path() / "libooz.so"));

    // Five bytes more than 262144, so the data needs a second block.
    Bytes payload(262144 + 5);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The product wraps modulo 256: index 9 gives 279, stored as 23.
        payload[i] = static_cast<std::uint8_t>(i * 31);
    }
    // Each block is a two-byte prefix followed by payload bytes as they are, so the stream is 2 +
    // 262144 + 2 + 5 = 262153 bytes long.
    Bytes stream{0xCC, 0x06};
    stream.insert(stream.end(), payload.begin(), payload.begin() + 262144);
    stream.insert(stream.end(), {0xCC, 0x06});
    stream.insert(stream.end(), payload.begin() + 262144, payload.end());
    EXPECT_EQ(decompress(stream, static_cast<std::int64_t>(payload.size()), decoder), payload);

    // The library reports failure for this input through its return value, and the -1 must show up
    // in the CodecError text.
    const Bytes compressed{0x8C, 0x06, 0x00, 0x00, 0x01, 0xAA, 0xBB};
    EXPECT_EQ(message_of([&] { (void)decompress(compressed, 16, decoder); }),
              "Native decoder завершился ошибкой: Kraken_Decompress вернул -1");
}

// Loading succeeds without the decode function; the lack is reported by offers_decompress() and
// becomes an error only when decompress() is asked to use the decoder.
TEST_F(CodecTest, LibraryWithoutTheDecodeFunctionIsLoadedButCannotDecode) {
    test::TempDir vendor;
    std::filesystem::copy_file(std::filesystem::canonical(TARVELLE_TEST_FOREIGN_LIBRARY),
                               vendor.path() / "libooz.so");
    const auto decoder = load_decoder({.system = "Linux", .machine = "x86_64", .vendor_dir = vendor.path()});
    EXPECT_FALSE(decoder->offers_decompress());
    EXPECT_EQ(message_of([&] { (void)decompress(Bytes{1}, 1, decoder); }),
              "Загруженный decoder не предоставляет decompress(stream, size)");
}

}  // namespace
}  // namespace tarvelle
