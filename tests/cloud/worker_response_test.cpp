/*
 * Checks the two functions that turn one line of helper output into a WorkerResponse.
 * decode_file_data takes a size limit and moves the top-level "data" list out of the object into
 * bytes, while decode_worker_response leaves every member as JSON. In both, shape tells whether
 * the line was JSON and an object at all, and data then tells how the list fared. The tests pin
 * down where the byte-list reading must agree with ordinary JSON parsing: duplicate names,
 * escapes, nesting and malformed input.
 */
#include "core/cloud/worker_response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace tarvelle {
namespace {

using Json = nlohmann::json;
using Shape = WorkerResponse::Shape;
using Data = WorkerResponse::Data;

// Puts a comma before each element but the first, so {1, 2} becomes [1,2] and an empty input
// becomes [].
std::string byte_list(const Bytes& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i ? "," : "") + std::to_string(bytes[i]);
    }
    return text + "]";
}

TEST(DecodeFileDataTest, TakesTheTopLevelDataListApartAsJsonWouldReadIt) {
    const struct {
        std::string line;
        Data data;
        Bytes bytes;
        Json object;
    } cases[] = {
        {R"({"type":"FileData","data":[0,1,255]})", Data::bytes, {0, 1, 255}, {{"type", "FileData"}}},
        {R"( { "type" : "FileData" , "data" : [ 0 , 7 ] } )", Data::bytes, {0, 7}, {{"type", "FileData"}}},
        {R"({"data":[3],"type":"FileData","n":1})", Data::bytes, {3}, {{"type", "FileData"}, {"n", 1}}},
        {R"({"type":"FileData","data":[]})", Data::bytes, {}, {{"type", "FileData"}}},
        {R"({"data":[-0]})", Data::bytes, {0}, Json::object()},
        // The last of duplicate members counts, however the name is written.
        {R"({"data":[1],"type":"FileData","data":[2,3]})", Data::bytes, {2, 3}, {{"type", "FileData"}}},
        {R"({"d\u0061ta":[5]})", Data::bytes, {5}, Json::object()},
        {R"({"data":[1],"d\u0061ta":[9]})", Data::bytes, {9}, Json::object()},
        {R"({"data":[1],"data":"x"})", Data::not_list, {}, {{"data", "x"}}},
        {R"({"data":"x","data":[4]})", Data::bytes, {4}, Json::object()},
        // Only a member of the top-level object is the file's data.
        {R"({"type":"FileData","meta":{"data":[1]}})",
         Data::absent,
         {},
         {{"type", "FileData"}, {"meta", {{"data", {1}}}}}},
        {R"({"note":"\"data\":[1]","type":"FileData"})",
         Data::absent,
         {},
         {{"note", "\"data\":[1]"}, {"type", "FileData"}}},
        {R"({"type":"FileData","data":null})", Data::not_list, {}, {{"type", "FileData"}, {"data", nullptr}}},
    };
    for (const auto& c : cases) {
        const WorkerResponse response = decode_file_data(c.line, 1000);
        EXPECT_EQ(response.shape, Shape::object) << c.line;
        EXPECT_EQ(response.data, c.data) << c.line;
        // The bytes are compared only when the list was accepted; the other outcomes promise
        // nothing about them.
        if (c.data == Data::bytes) {
            EXPECT_EQ(response.bytes, c.bytes) << c.line;
        }
        // An accepted list is gone from the object, so it is not held twice. A "data" member of
        // another kind stays there, as the row with "x" shows.
        EXPECT_EQ(response.object, c.object) << c.line;
    }
}

// The kind of number matters as well as its value: 1.0 and 1e2 are whole and in range but written
// as floating point, so they are refused. The line remains a valid object, and only data reports
// the problem.
TEST(DecodeFileDataTest, ElementsOtherThanIntegersFrom0To255AreBad) {
    for (const std::string element :
         {"256", "-1", "1.0", "1e2", "true", "null", "\"1\"", "[1]", "{\"a\":1}"}) {
        const WorkerResponse response =
            decode_file_data(R"({"type":"FileData","data":[1,)" + element + "]}", 1000);
        EXPECT_EQ(response.shape, Shape::object) << element;
        EXPECT_EQ(response.data, Data::bad_element) << element;
    }
}

TEST(DecodeFileDataTest, AListLongerThanTheLimitIsTooLargeBeforeItsElementsAreJudged) {
    EXPECT_EQ(decode_file_data(R"({"data":[1,2]})", 2).data, Data::bytes);
    EXPECT_EQ(decode_file_data(R"({"data":[1,2,3]})", 2).data, Data::too_large);
    // Three elements exceed the limit of 2, and this verdict wins over the 300. With only two
    // elements, as in the next check, the 300 is what counts.
    EXPECT_EQ(decode_file_data(R"({"data":[1,2,300]})", 2).data, Data::too_large);
    EXPECT_EQ(decode_file_data(R"({"data":[1,300]})", 2).data, Data::bad_element);
}

// Malformed input is refused wherever it sits: inside the list, after the object, in a string that
// is not valid UTF-8, or in nesting deeper than MAX_RESPONSE_DEPTH. Nesting one level below the
// limit is still JSON, merely not an object.
TEST(DecodeFileDataTest, InvalidJsonAndOtherValuesAreRecognised) {
    const struct {
        std::string line;
        Shape shape;
    } cases[] = {
        {R"({"type":"FileData","data":[1,2])", Shape::not_json},
        {R"({"data":[1,2]} trailing)", Shape::not_json},
        {R"({"data":[1,,2]})", Shape::not_json},
        {R"({"data":[01]})", Shape::not_json},
        {R"({"data":[1,2],})", Shape::not_json},
        {"{\"data\":[1],\"s\":\"\xff\"}", Shape::not_json},
        {"", Shape::not_json},
        {std::string(MAX_RESPONSE_DEPTH + 1, '[') + std::string(MAX_RESPONSE_DEPTH + 1, ']'),
         Shape::not_json},
        {R"([1,2])", Shape::not_object},
        {R"("FileData")", Shape::not_object},
        {std::string(MAX_RESPONSE_DEPTH - 1, '[') + std::string(MAX_RESPONSE_DEPTH - 1, ']'),
         Shape::not_object},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_file_data(c.line, 1000).shape, c.shape) << c.line;
        // Both decoders must give the same verdict, so that a line is not valid for one request
        // and broken for another.
        EXPECT_EQ(decode_worker_response(c.line).shape, c.shape) << c.line;
    }
}

TEST(DecodeFileDataTest, ALargeListComesOutWholeWhicheverWayItIsRead) {
    std::mt19937 random(7);
    Bytes bytes(100000);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    const std::string list = byte_list(bytes);
    // The second spelling has a duplicate member, so the line is read by the general parser.
    for (const std::string& line : {R"({"type":"FileData","data":)" + list + "}",
                                    R"({"data":[1],"type":"FileData","data":)" + list + "}"}) {
        // The limit equals the exact size, so this also checks that it is inclusive. One less,
        // below, must refuse the same line on both routes.
        const WorkerResponse response = decode_file_data(line, bytes.size());
        // Stops here on failure, before two lists of 100000 bytes are compared and printed.
        ASSERT_EQ(response.data, Data::bytes);
        EXPECT_EQ(response.bytes, bytes);
        EXPECT_EQ(decode_file_data(line, bytes.size() - 1).data, Data::too_large);
    }
}

TEST(DecodeWorkerResponseTest, KeepsEveryMemberAsJson) {
    const WorkerResponse response =
        decode_worker_response(R"({"type":"Files","data":[1],"files":[{"name":"a"}]})");
    EXPECT_EQ(response.shape, Shape::object);
    // The member is present in the line, but this decoder does not take it apart: data reads
    // absent and the list stays in the object.
    EXPECT_EQ(response.data, Data::absent);
    EXPECT_EQ(response.object, Json::parse(R"({"type":"Files","data":[1],"files":[{"name":"a"}]})"));
}

}  // namespace
}  // namespace tarvelle
