/*
 * Drives the save container end to end: builder-made payloads are wrapped into files, then read
 * back through the CRC check, decompression, the search for the money anchor and the full
 * inspection. The container tests share a fixture that registers a counting decoder, so the call
 * count shows whether a read was refused early or answered from an open decode scope. A file holds
 * its unpacked size in the first four bytes and its CRC in the last four, and many cases damage
 * one of these on purpose. Failures are compared by their text, so rewording a message breaks
 * tests here. The last part checks the byte search on its own, against naive scans.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/parallel_bytes.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/payload_search.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2SaveBuilder;

// Binds the helper to SaveError, so each use names only the call that should fail and compares the
// text it yields.
constexpr auto failure_of = &test::message_of<SaveError>;

// Counts calls so a test can prove the decoder was never reached.
class CountingDecoder final : public Decoder {
  public:
    // The count rises before the work is handed on, so a decode that throws is counted too.
    Bytes decompress(ByteView stream, std::size_t size) const override {
        ++calls;
        return test::StoredBlockDecoder().decompress(stream, size);
    }
    // Mutable because decompress is const.
    mutable std::atomic<int> calls{0};
};

// GoogleTest builds a new fixture object for each test, so the count starts at zero every time.
// The registration lives outside the fixture, which is why TearDown has to clear it; the fixture's
// own pointer lets tests read the count.
class Container : public ::testing::Test {
  protected:
    void SetUp() override { register_decoder(decoder_); }
    void TearDown() override { clear_registered_decoder(); }
    std::shared_ptr<CountingDecoder> decoder_ = std::make_shared<CountingDecoder>();
};

TEST_F(Container, CrcIsComputedOverHeaderAndStream) {
    Bytes file = S2SaveBuilder().file();
    const CrcCheck good = validate_crc(file);
    EXPECT_TRUE(good.equal);
    EXPECT_EQ(good.stored, load_le<std::uint32_t>(file, file.size() - 4));

    // Byte 5 lies past the four-byte size word and before the trailer, so the computed CRC must
    // change while the stored one stays the same.
    file[5] ^= 0x01;
    const CrcCheck bad = validate_crc(file);
    EXPECT_FALSE(bad.equal);
    EXPECT_EQ(bad.stored, good.stored);
    EXPECT_NE(bad.computed, good.computed);
}

TEST_F(Container, TooShortFiles) {
    // Seven bytes is one less than the size word and the CRC need together (4 + 4). inspect_save
    // reports it in the words of validate_crc, not in the shorter text of decompress_save.
    const Bytes seven(7, 0);
    EXPECT_EQ(failure_of([&] { (void)validate_crc(seven); }),
              "Файл слишком маленький и не похож на STALKER 2 .sav");
    EXPECT_EQ(failure_of([&] { (void)decompress_save(seven); }), "Файл слишком маленький");
    EXPECT_EQ(failure_of([&] { (void)inspect_save(seven); }),
              "Файл слишком маленький и не похож на STALKER 2 .sav");
}

TEST_F(Container, SizeHeaderIsCheckedBeforeDecoding) {
    struct Case {
        std::uint32_t size;
        std::string message;
    };
    // Zero, and 536870913, which is 2^29 + 1, one byte over 512 MiB.
    for (const Case& c : {Case{0, "Подозрительный распакованный размер: 0"},
                          Case{536870913, "Подозрительный распакованный размер: 536870913"}}) {
        // The stream is empty, but the container still carries a matching CRC. That matters
        // because a bad CRC is also refused before decoding and would hide the size message.
        const Bytes file = test::s2_container(c.size, {});
        ASSERT_TRUE(validate_crc(file).equal);
        EXPECT_EQ(failure_of([&] { (void)inspect_save(file); }), c.message);
    }
    EXPECT_EQ(decoder_->calls, 0);
}

TEST_F(Container, DecoderFailureAndWrongSizeBecomeSaveErrors) {
    const Bytes payload = S2SaveBuilder().payload();
    Bytes stream = test::stored_kraken_stream(payload);
    // Spoils the first byte of the stream so the stored-block decoder rejects it. The expected
    // text shows the nesting: the decoder's own reason comes last, behind the prefixes added on
    // the way out.
    stream[0] = 0xCD;
    EXPECT_EQ(failure_of([&] { (void)decompress_save(test::s2_container(payload.size(), stream)); }),
              "Kraken/Oodle распаковка не удалась: Native decoder завершился ошибкой: not a stored block");

    // A size header larger than the stream holds: the decoder's own failure, never short data.
    const std::string longer = failure_of([&] {
        (void)decompress_save(test::s2_container(payload.size() + 1, test::stored_kraken_stream(payload)));
    });
    // rfind with position 0 is a starts-with test. Only the prefix is pinned, as the rest is the
    // decoder's wording.
    EXPECT_EQ(longer.rfind("Kraken/Oodle распаковка не удалась: ", 0), 0U) << longer;
}

TEST_F(Container, DecompressReturnsThePayloadWithoutCheckingTheCrc) {
    const Bytes payload = S2SaveBuilder().payload();
    Bytes file = test::wrap_s2_payload(payload);
    // Inverts the last CRC byte. decompress_save still succeeds, so a caller that needs integrity
    // must run validate_crc or inspect_save itself.
    file.back() ^= 0xFF;
    EXPECT_EQ(decompress_save(file), payload);
}

TEST_F(Container, BadCrcIsRefusedBeforeDecodingWithLeadingZeros) {
    Bytes file = S2SaveBuilder().file();
    // Taken before the trailer is overwritten; it stays valid afterwards because the CRC does not
    // cover its own four bytes.
    const std::uint32_t computed = validate_crc(file).computed;
    // A value with four leading zero digits, so the message must pad to eight: 0000abcd, not abcd.
    store_le<std::uint32_t>(file, file.size() - 4, 0x0000abcd);
    EXPECT_EQ(failure_of([&] { (void)inspect_save(file); }),
              fmt::format("CRC32 исходного сейва не совпадает: stored=0000abcd, computed={:08x}", computed));
    EXPECT_EQ(decoder_->calls, 0);
}

TEST_F(Container, MoneyIsUnsigned) {
    // The largest 32-bit value; read as signed it would come out as -1.
    const Bytes payload = S2SaveBuilder().money(0xFFFFFFFF).payload();
    EXPECT_EQ(locate_money(payload).value, 4294967295U);
    EXPECT_EQ(inspect_save(test::wrap_s2_payload(payload)).money, 4294967295);
}

TEST_F(Container, MoneyOffsetFollowsTheAnchor) {
    const test::S2Payload built = S2SaveBuilder().money(777).build();
    // The builder reports where it wrote the amount, so the offset is compared with an independent
    // source and not just the value.
    EXPECT_EQ(locate_money(built.bytes), (MoneyField{.offset = built.money_offset, .value = 777}));
}

TEST_F(Container, MoneyNeedsFourBytesAfterTheAnchor) {
    Bytes payload(MONEY_ANCHOR.begin(), MONEY_ANCHOR.end());
    // Three bytes after the anchor are one short of the field. With the fourth added below, 01 02
    // 03 00 reads little-endian as 0x00030201, and the field may end exactly at the end of the
    // payload.
    payload.insert(payload.end(), {1, 2, 3});
    EXPECT_EQ(failure_of([&] { (void)locate_money(payload); }), "Поле денег выходит за границы payload");
    payload.push_back(0);
    EXPECT_EQ(locate_money(payload).value, 0x00030201U);
}

TEST_F(Container, MissingOrRepeatedAnchor) {
    const std::string twice =
        "Сигнатура кошелька найдена 2 раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не повредить "
        "сейв.";
    // One extra anchor makes two in total. Zero and two are refused alike, since neither singles
    // out one place to edit.
    EXPECT_EQ(failure_of([&] { (void)locate_money(S2SaveBuilder().extra_anchors(1).payload()); }), twice);
    EXPECT_EQ(failure_of([&] { (void)locate_money(Bytes(100, 0)); }),
              "Сигнатура кошелька найдена 0 раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не "
              "повредить сейв.");
}

TEST_F(Container, RepeatedAnchorLeavesMoneyAbsentWithoutInventory) {
    const Bytes file = S2SaveBuilder().extra_anchors(1).file();
    // Without the inventory a repeated anchor costs only the money value and adds a warning. With
    // it, the same file is refused below, because the inventory layout is located from that
    // anchor.
    const SaveInfo info = inspect_save(file, {.with_inventory = false});
    EXPECT_EQ(info.money, std::nullopt);
    EXPECT_EQ(info.money_anchor_count, 2);
    EXPECT_EQ(info.warnings, std::vector<std::string>{"Wallet anchor count=2; money is not editable"});
    EXPECT_TRUE(info.inventory.empty());

    EXPECT_EQ(failure_of([&] { (void)inspect_save(file); }),
              "Нельзя найти inventory layout: anchor кошелька встречается 2 раз(а)");
}

TEST_F(Container, SnapshotFieldsOfTheStandardSave) {
    const test::S2Payload built = S2SaveBuilder().build();
    const Bytes file = test::wrap_s2_payload(built.bytes);
    const SaveInfo info = inspect_save(file);
    EXPECT_EQ(info.packed_size, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(info.unpacked_size, static_cast<std::int64_t>(built.bytes.size()));
    EXPECT_EQ(info.stored_crc32, load_le<std::uint32_t>(file, file.size() - 4));
    EXPECT_EQ(info.computed_crc32, info.stored_crc32);
    EXPECT_TRUE(info.crc_ok);
    EXPECT_EQ(info.sha256.size(), 64U);
    EXPECT_EQ(info.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(info.money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(info.money_anchor_count, 1);
    // Four handles are owned but only three sit in the grid. The armour is the one left over, so
    // it turns up as an orphan and not among the three inventory entries.
    EXPECT_EQ(info.owned_handles,
              (std::vector<std::uint32_t>{test::S2_RIFLE, test::S2_AMMO, test::S2_MEDKIT, test::S2_ARMOR}));
    EXPECT_EQ(info.grid_cell_count, 10);
    EXPECT_EQ(info.grid_handle_count, 3);
    EXPECT_EQ(info.inventory.size(), 3U);
    ASSERT_EQ(info.orphans.size(), 1U);
    EXPECT_EQ(info.orphans[0].handle, test::S2_ARMOR);
    EXPECT_TRUE(info.unresolved_handles.empty());
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_TRUE(info.crc_present);
    EXPECT_EQ(info.integrity_name, "CRC-32");
    // From here on come SaveInfo fields that this kind of save leaves empty or not editable.
    EXPECT_EQ(info.format_version, std::nullopt);
    EXPECT_EQ(info.level_name, std::nullopt);
    EXPECT_TRUE(info.faction_relations.empty());
    EXPECT_FALSE(info.faction_relations_editable);
    EXPECT_FALSE(info.player_faction_editable);
}

TEST_F(Container, Sha256CoversEveryByteIncludingTheTrailer) {
    const Bytes file = S2SaveBuilder().file();
    // A fixed digest for "abc" pins sha256_hex itself; otherwise the next comparison would only
    // show that two calls agree.
    EXPECT_EQ(sha256_hex(Bytes{'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string original = inspect_save(file, {.with_inventory = false}).sha256;
    EXPECT_EQ(original, sha256_hex(file));

    Bytes other = S2SaveBuilder().money(test::S2_STANDARD_MONEY + 1).file();
    EXPECT_NE(inspect_save(other, {.with_inventory = false}).sha256, original);
    Bytes trailer_changed = file;
    trailer_changed.back() ^= 1;
    // Hashed directly, because inspect_save would refuse the file for its changed CRC before
    // giving a digest.
    EXPECT_NE(sha256_hex(trailer_changed), original);
}

TEST_F(Container, PayloadOverSeveralStoredBlocks) {
    const Bytes payload = S2SaveBuilder().filler(300000, 300000).payload();
    const Bytes file = test::wrap_s2_payload(payload);
    // Compares the whole payload, so a block joined in the wrong order or cut short would show
    // here before the inventory is looked at.
    EXPECT_EQ(decompress_save(file), payload);
    EXPECT_EQ(inspect_save(file).inventory.size(), 3U);
}

// A scope names the operation's file: reads of that very buffer share one decode and one digest
// while it is open; another buffer is read afresh even with equal bytes, and nothing outlives the
// last scope of the file.
TEST_F(Container, AScopeSharesTheDecodeAndDigestOfItsFile) {
    const Bytes file = S2SaveBuilder().file();
    // Equal bytes in a different buffer: a scope goes by the buffer, so this one must never be
    // served from it.
    const Bytes copy = file;

    // Compares the pointers, not the bytes they lead to: two reads give two separate payloads.
    EXPECT_NE(decoded_payload(file), decoded_payload(file)) << "without a scope every read decodes";
    EXPECT_EQ(decoder_->calls, 2);
    // A weak pointer can watch the payload's lifetime without prolonging it.
    std::weak_ptr<const Bytes> kept;
    {
        const S2DecodeScope outer(file);
        EXPECT_TRUE(in_decode_scope(file));
        EXPECT_FALSE(in_decode_scope(copy));
        // Opening a scope decodes nothing; the first read does.
        EXPECT_EQ(remembered_payload(file), nullptr);
        const auto first = decoded_payload(file);
        EXPECT_EQ(*first, decompress_save(copy));
        // Two calls before the scope, one for the first read, and one for decompress_save, which
        // works on the copy and always shows up in the count here.
        EXPECT_EQ(decoder_->calls, 4);
        {
            const S2DecodeScope inner(file);
            EXPECT_EQ(decoded_payload(file), first);
            EXPECT_EQ(remembered_payload(file), first);
        }
        EXPECT_EQ(decoded_payload(file), first) << "an inner scope of the same file keeps it";
        EXPECT_NE(decoded_payload(copy), first);
        EXPECT_EQ(remembered_payload(copy), nullptr);
        EXPECT_EQ(decoder_->calls, 5);

        const auto digest = file_digest(file);
        EXPECT_EQ(digest.get().hex(), sha256_hex(file));
        // Addresses are compared because equal digests would also come from hashing twice; the
        // same address means one shared result.
        EXPECT_EQ(&file_digest(file).get(), &digest.get());
        EXPECT_NE(&file_digest(copy).get(), &digest.get());
        EXPECT_EQ(file_digest(copy).get().hex(), digest.get().hex());
        kept = first;
    }
    // The local pointer went with the block, so an expired payload means the scope let go of it as
    // well.
    EXPECT_TRUE(kept.expired());
    EXPECT_FALSE(in_decode_scope(file));
    EXPECT_EQ(remembered_payload(file), nullptr);
}

// The patch edits the payload the scope remembers when it is the only holder, so a 64 MiB save is not
// copied for it; a payload someone else still reads is copied, and theirs stays as it was.
TEST_F(Container, AnEditTakesTheRememberedPayloadOnlyWhenNothingElseHoldsIt) {
    const Bytes file = S2SaveBuilder().money(77).file();
    const Bytes expected = decompress_save(file);
    EXPECT_EQ(take_payload(file), expected);
    // One call from decompress_save and one from take_payload.
    EXPECT_EQ(decoder_->calls, 2) << "outside a scope it decodes";
    {
        const S2DecodeScope scope(file);
        auto held = decoded_payload(file);
        Bytes copied = take_payload(file);
        EXPECT_EQ(copied, expected);
        EXPECT_NE(copied.data(), held->data());
        // Changing the copy must not reach the payload that is still held.
        copied.front() ^= 1;
        EXPECT_EQ(*held, expected);
        EXPECT_EQ(remembered_payload(file), held);

        // The address is noted while the holder is alive. After the reset the scope is the only
        // owner, so the next take can hand over this very buffer, and the equal address shows that
        // nothing was copied.
        const std::uint8_t* const bytes = held->data();
        held.reset();
        const Bytes taken = take_payload(file);
        EXPECT_EQ(taken.data(), bytes);
        EXPECT_EQ(taken, expected);
        // Taking the buffer leaves the scope with nothing remembered, hence the fourth decode for
        // the read that follows.
        EXPECT_EQ(remembered_payload(file), nullptr);
        EXPECT_EQ(decoder_->calls, 3);
        EXPECT_EQ(*decoded_payload(file), expected) << "a later read decodes again";
        EXPECT_EQ(decoder_->calls, 4);
    }
}

// Detection inspects the file before the inspection proper: in one scope the two decode it once,
// and the digest is the file's.
TEST_F(Container, DetectionAndInspectionInOneScopeDecodeOnce) {
    const Bytes file = S2SaveBuilder().money(4242).file();
    const S2DecodeScope scope(file);
    const SaveInfo probe = inspect_save(file, {.with_inventory = false, .with_digest = false});
    EXPECT_TRUE(probe.sha256.empty());
    const SaveInfo info = inspect_save(file);
    // Must come before the final comparison, which inspects a fresh buffer outside the scope and
    // so decodes again.
    EXPECT_EQ(decoder_->calls, 1);
    EXPECT_EQ(info.money, 4242);
    EXPECT_EQ(info.sha256, sha256_hex(file));
    EXPECT_EQ(info, inspect_save(Bytes(file)));
}

// Detection in a scope starts the digest the inspection proper will want; a file that no read of a
// save could take (another kind of save, with its own first bytes) starts none.
TEST_F(Container, DetectionStartsTheDigestOnlyForAPlausibleSave) {
    // Both damaged files start as complete saves and differ from one only in the size word, so
    // length cannot be what rules them out.
    Bytes xray = S2SaveBuilder().file();
    store_le<std::uint32_t>(xray, 0, 0xFFFFFFFFU);
    Bytes empty_payload = S2SaveBuilder().file();
    store_le<std::uint32_t>(empty_payload, 0, 0);
    // The seven-byte case has a size word of 1, which is acceptable in itself, so only its length
    // makes it implausible.
    const struct {
        const char* what;
        Bytes file;
        bool digested;
    } cases[] = {
        {"a save", S2SaveBuilder().money(5).file(), true},
        {"an X-Ray save's first word", xray, false},
        {"an unpacked size of zero", empty_payload, false},
        {"too short for a trailer", Bytes{1, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened inside the loop, so each case begins with no remembered digest.
        const S2DecodeScope scope(c.file);
        EXPECT_EQ(plausible_save_header(c.file), c.digested);
        try {
            (void)inspect_save(c.file, {.with_inventory = false, .with_digest = false});
        } catch (const SaveError&) {
            EXPECT_FALSE(c.digested) << "only the implausible files are refused";
        }
        // Asks for a digest without starting one; any found here was begun by the inspection, even
        // though with_digest was false.
        const auto digest = remembered_digest(c.file);
        EXPECT_EQ(digest.has_value(), c.digested);
        if (digest) {
            EXPECT_EQ(digest->get().hex(), sha256_hex(c.file));
        }
    }
}

TEST(FindOccurrences, OverlappingMatchesAreAllFound) {
    const Bytes haystack{1, 1, 1, 2, 1, 1};
    EXPECT_EQ(find_occurrences(haystack, Bytes{1, 1}), (std::vector<std::size_t>{0, 1, 4}));
    // The needle has seven bytes and the haystack six: a needle that is too long gives an empty
    // result, not an error.
    EXPECT_EQ(find_occurrences(haystack, Bytes{1, 1, 1, 2, 1, 1, 1}), std::vector<std::size_t>{});
    EXPECT_EQ(find_occurrences(haystack, Bytes{2}), std::vector<std::size_t>{3});
}

// Lengths around the sixteen-position steps of the search, on a small alphabet so that matches,
// overlaps and near misses are frequent; the naive scan is the reference.
TEST(FindOccurrences, AgreesWithANaiveScan) {
    std::uint32_t state = 12345;
    const auto next = [&] {
        // A fixed seed and wrapping 32-bit arithmetic repeat the same bytes on each run. The
        // higher bits are used because the low bits of such a generator repeat quickly.
        state = state * 1103515245U + 12345U;
        return static_cast<std::uint8_t>((state >> 16) % 3);
    };
    for (std::size_t size = 0; size <= 70; ++size) {
        Bytes haystack(size);
        for (auto& byte : haystack) {
            byte = next();
        }
        for (std::size_t length = 1; length <= 5 && length <= size; ++length) {
            // Takes needles from the start, the end and just before the middle, so each occurs at
            // least once. The min keeps the unsigned subtraction from wrapping: size 5 and length
            // 4 give 2 - 2 = 0, size 70 and length 5 give 35 - 5 = 30.
            for (const std::size_t from :
                 {std::size_t{0}, size - length, size / 2 - std::min(size / 2, length)}) {
                const Bytes needle(haystack.begin() + static_cast<std::ptrdiff_t>(from),
                                   haystack.begin() + static_cast<std::ptrdiff_t>(from + length));
                std::vector<std::size_t> expected;
                for (std::size_t at = 0; at + length <= size; ++at) {
                    if (std::equal(needle.begin(), needle.end(),
                                   haystack.begin() + static_cast<std::ptrdiff_t>(at))) {
                        expected.push_back(at);
                    }
                }
                EXPECT_EQ(find_occurrences(haystack, needle), expected)
                    << "size " << size << " needle at " << from;
            }
        }
    }
}

// A large haystack is searched in pieces: overlapping matches across every place a piece may end
// are all found, once each, in order.
TEST(FindOccurrences, MatchesAcrossPieceBoundariesAreFoundOnce) {
    const std::size_t size = SPLIT_PASS_BYTES * 2 + 777;
    const Bytes needle{'A', 'B', 'C', 'A'};
    Bytes haystack(size, 'A');  // a needle's first and last byte everywhere
    // Leaves the repeating bytes x A A. There is no B yet, so the only matches come from the runs
    // placed below.
    for (std::size_t i = 0; i < size; i += 3) {
        haystack[i] = 'x';
    }
    const std::size_t starts = size - needle.size() + 1;
    // Covers the even splits into two, three and four pieces.
    for (std::size_t pieces = 2; pieces <= 4; ++pieces) {
        for (std::size_t i = 1; i < pieces; ++i) {
            const std::size_t boundary = i * (starts / pieces);
            const std::string run = "ABCABCABCA";  // matches at 0, 3 and 6
            // Starting five bytes early puts matches at boundary - 5, boundary - 2 and boundary +
            // 1; the middle one straddles the boundary.
            std::copy(run.begin(), run.end(), haystack.begin() + static_cast<std::ptrdiff_t>(boundary - 5));
        }
    }
    // Scanned from the finished bytes and not derived from the runs, since the boundaries for 1/2
    // and 2/4 fall at nearly the same place and one run can overwrite the other.
    std::vector<std::size_t> expected;
    for (std::size_t at = 0; at < starts; ++at) {
        if (std::memcmp(haystack.data() + at, needle.data(), needle.size()) == 0) {
            expected.push_back(at);
        }
    }
    // Guards against passing with an empty or nearly empty expected list.
    ASSERT_GE(expected.size(), 9U);
    EXPECT_EQ(find_occurrences(haystack, needle), expected);
}

TEST(InspectSaveAnchors, OverlappingAnchorsCountOnceButKeepMoneyUnread) {
    // The anchor ends with the byte it starts with, so two copies can share one byte.
    Bytes payload(MONEY_ANCHOR.begin(), MONEY_ANCHOR.end());
    // Skips the second copy's first byte, so the last byte of the first copy serves both.
    payload.insert(payload.end(), MONEY_ANCHOR.begin() + 1, MONEY_ANCHOR.end());
    // Leaves room for the amount after the anchor, so the failure is about the count and not about
    // the payload's end.
    payload.insert(payload.end(), 64, 0);
    ASSERT_EQ(find_occurrences(payload, MONEY_ANCHOR).size(), 2U);
    // This test does not use the fixture, so it has to register a decoder of its own for as long
    // as inspect_save runs.
    const test::ScopedStoredDecoder decoder;
    // Two separate anchors only leave the money absent when the inventory is off; two that share a
    // byte make the same call throw.
    EXPECT_EQ(
        failure_of([&] { (void)inspect_save(test::wrap_s2_payload(payload), {.with_inventory = false}); }),
        "Сигнатура кошелька найдена 2 раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не повредить "
        "сейв.");
}

}  // namespace
}  // namespace tarvelle
