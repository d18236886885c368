/*
 * Checks the record descriptors that map a struct onto a JSON object. Each descriptor lists the
 * members by key, and a member may carry a nested descriptor (array_of) or a mode (raw_array,
 * may_be_absent, absent_when_empty). Writing goes through to_text with a descriptor. Reading takes
 * three steps in a fixed order, open_document, then root_value, then the descriptor's read, and
 * parse follows that order. The tests compare exact output texts, a full round trip, and the exact
 * error string each malformed document produces.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

namespace tw::json {
namespace {

struct Item {
    std::string name;
    int64_t delta = 0;
};

struct Sample {
    uint64_t count = 0;
    std::optional<std::string> note;
    std::vector<Item> items;
    std::vector<std::string> tags;
    std::string raw;
    bool flag = false;
};

// clang-format off
constexpr auto kItem = record<Item>("struct Item", field("name", &Item::name), field("delta", &Item::delta));

// kItem has to be declared first, since array_of(kItem) is used inside this constant expression.
// The order of the fields here is the order to_text writes them, as the expected text in the first
// test shows.
constexpr auto kSample = record<Sample>(
    "struct Sample",
    field("count", &Sample::count),
    field("note", &Sample::note),
    field("items", &Sample::items, array_of(kItem)),
    field("tags", &Sample::tags),
    field("raw", &Sample::raw, raw_array),
    field("flag", &Sample::flag, may_be_absent));
// clang-format on

Result<Sample> parse(std::string text) {
    // d is opened over text and stays alive until s is filled. Each step hands its error back
    // unchanged, so the messages tested below come straight from open_document, root_value or
    // read.
    Document d;
    if (auto r = open_document(d, text); !r) return std::move(r).take_error();
    auto root = root_value(d);
    if (!root) return std::move(root).take_error();
    Sample s;
    if (auto r = kSample.read(*root, s); !r) return std::move(r).take_error();
    return s;
}

TEST(JsonRecord, WritesInDeclaredOrderAndReadsBack) {
    // note is nullopt and is written as null rather than left out. raw holds JSON text, and it is
    // written as an array as it stands, without quotes.
    const Sample s{7, std::nullopt, {{"a", -3}}, {"x", "y"}, "[1,{\"k\":[]}]", true};
    const std::string text = to_text(s, kSample);
    EXPECT_EQ(text, R"({"count":7,"note":null,"items":[{"name":"a","delta":-3}],"tags":["x","y"],)"
                    R"("raw":[1,{"k":[]}],"flag":true})");
    // Only the first 16 bytes are compared. Pretty style puts a newline after the brace, two
    // spaces of indent, and a space after the colon.
    EXPECT_EQ(to_text(s, kSample, Style::pretty).substr(0, 16), "{\n  \"count\": 7,\n");

    // Any order, unknown keys skipped, an absent optional key defaulted,
    // white space in the raw array dropped.
    auto back = parse(R"({"raw":[ 1 , 2 ],"x":{"y":[1]},"tags":[],"items":[],"note":"n","count":1})");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->note, "n");
    // flag is missing from the text, and may_be_absent lets read succeed with the member still at
    // its default of false.
    EXPECT_FALSE(back->flag);
    // The raw array comes back with the spaces between its elements dropped.
    EXPECT_EQ(back->raw, "[1,2]");
    // Reading the compact text and writing it again must give the same bytes, so writing and
    // reading agree on every field, the null note included.
    auto again = parse(text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(to_text(*again, kSample), text);
}

// A field written only when it holds something: records that leave it empty
// read and write as they did before it existed.
TEST(JsonRecord, FieldAbsentWhenEmpty) {
    struct Counted {
        uint64_t files = 0;
        uint64_t left_out = 0;
    };
    constexpr auto kCounted = record<Counted>("struct Counted", field("files", &Counted::files),
                                              field("left_out", &Counted::left_out, absent_when_empty));
    // A left_out of 0 counts as empty, so its key is dropped. A value of 2 is written after files,
    // in declared order.
    EXPECT_EQ(to_text(Counted{3, 0}, kCounted), R"({"files":3})");
    EXPECT_EQ(to_text(Counted{3, 2}, kCounted), R"({"files":3,"left_out":2})");
    std::string text = R"({"files":4})";
    Document d;
    ASSERT_TRUE(open_document(d, text));
    auto root = root_value(d);
    ASSERT_TRUE(root);
    // The starting values 0 and 9 differ from anything in the text, so the checks below show which
    // members read touched.
    Counted c{0, 9};
    ASSERT_TRUE(kCounted.read(*root, c));
    EXPECT_EQ(c.files, 4u);
    EXPECT_EQ(c.left_out, 9u);  // absent: the member keeps what it held
}

TEST(JsonRecord, ReadingErrors) {
    // Each case breaks one rule in an otherwise complete Sample. The second case shows that raw is
    // required, because it has no may_be_absent. The fourth shows that a key missing inside an
    // array element is reported by the inner field's name alone.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"note":null,"items":[],"tags":[],"raw":[]})", "missing field `count`"},
        {R"({"count":1,"note":null,"items":[],"tags":[]})", "missing field `raw`"},
        {R"({"count":1,"count":2,"note":null,"items":[],"tags":[],"raw":[]})", "duplicate field `count`"},
        {R"({"count":1,"note":null,"items":[{"name":"a"}],"tags":[],"raw":[]})", "missing field `delta`"},
        {R"({"count":1,"note":null,"items":[{"name":"a","delta":1.5}],"tags":[],"raw":[]})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"count":1,"note":3,"items":[],"tags":[],"raw":[]})",
         "invalid type: integer `3`, expected a string"},
        {R"({"count":1,"note":null,"items":{},"tags":[],"raw":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"count":1,"note":null,"items":[],"tags":[],"raw":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"count":1,"note":"a\qb","items":[],"tags":[],"raw":[]})", R"(invalid string "a\qb")"},
        {R"({"count":1,"note":"\uZZZZ","items":[],"tags":[],"raw":[]})", R"(invalid string "\uZZZZ")"},
        {R"([])", "invalid type: sequence, expected struct Sample"},
    };
    for (const auto& [text, error] : cases) {
        auto r = parse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

}  // namespace
}  // namespace tw::json
