/*
 * Tests the JSON writer and reader against literal texts, then against each other, and checks the
 * typed access and equality of CJsonValue. Tables of cases cover the number limits, escapes and
 * malformed texts, while the nesting and round-trip tests generate their input. The reader tables
 * compare values with operator==, so the equality tests at the end support what they show.
 */
#include "rpc/jsontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

CJsonValue Read(const std::string& str) {
    CJsonValue value;
    // The text is added to the failure message, as the line number alone would not tell which call
    // failed.
    EXPECT_TRUE(ReadJson(str, value)) << str;
    return value;
}

TEST(JsonWriter, CompactTextOfEveryType) {
    struct Case {
        CJsonValue value;
        std::string strText;
    };
    // The integers include both ends of the signed range and the unsigned maximum. Among the
    // reals, 1.0 / 4096 is 0.000244140625 and loses its last four decimals, and 1e-9 rounds to
    // zero. The last case repeats the name "a", and both members must be written.
    const Case vCases[] = {
        {CJsonValue(), "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {uint32_t(4000000000u), "4000000000"},
        {50.0, "50.00000000"},
        {1.0 / 4096, "0.00024414"},
        {-2.5, "-2.50000000"},
        {1e-9, "0.00000000"},
        {123456789.123456789, "123456789.12345679"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {"", "\"\""},
        {CJsonObject(), "{}"},
        {CJsonArray(), "[]"},
        {CJsonObject{{"a", 1}, {"b", CJsonArray{true, CJsonValue(), "x"}}, {"a", 2.5}},
         "{\"a\":1,\"b\":[true,null,\"x\"],\"a\":2.50000000}"},
    };
    for (const Case& c : vCases) EXPECT_EQ(WriteJson(c.value), c.strText);
}

TEST(JsonWriter, RealsRoundLikePrintfWithEightDecimals) {
    // Halfway cases at the eighth decimal, amounts and large magnitudes round as "%.8f" does.
    std::vector<double> vValues = {0.000000005, 0.000000015, 0.000000025, 1.000000005, 2.675e-8, 0.1 + 0.2,
                                   1e15 + 0.3, 1e20, 9007199254740993.0, -0.000000005, -1e-300, 1.7976931348623157e308};
    // The step constant is a quarter of the eighth decimal, so i * 0.25 is the value in units of
    // that decimal. As 7 and 4 share no factor, the loop reaches quarters, halves and whole units
    // in turn: i = -2986 is -746.5 units, a near tie.
    for (int i = -3000; i <= 3000; i += 7) vValues.push_back(i * 0.0000000025);
    // These are whole base units divided as AmountToValue does it, so the rounding of real amounts
    // is covered too.
    for (int64_t n : {int64_t(1), int64_t(99999999), int64_t(2100000000000000), int64_t(-123456789012345)})
        vValues.push_back(static_cast<double>(n) / 100000000.0);
    for (double d : vValues) {
        // The largest double needs 309 digits, a point and eight decimals, 318 characters, so
        // snprintf does not cut it off.
        char pch[400];
        std::snprintf(pch, sizeof(pch), "%.8f", d);
        EXPECT_EQ(WriteJson(d), pch);
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string str;
        std::string strText;
    };
    // The case with a zero byte gives its length, 5, because a string built from the bare literal
    // would end at that zero.
    const Case vCases[] = {
        {"plain text: 0-9 A-Z a-z ~!@#$%^&*()_+{}[]|;':,./<>?`=", "\"plain text: 0-9 A-Z a-z ~!@#$%^&*()_+{}[]|;':,./<>?`=\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f\v", 5), "\"\\u0000\\u0001\\u001F\\u007F\\u000B\""},
        {"\x80\xa9\xe9\xff", "\"\\u0080\\u00A9\\u00E9\\u00FF\""},
        // UTF-8 is not decoded: every byte of it is a Latin-1 character of its own.
        {"caf\xc3\xa9", "\"caf\\u00C3\\u00A9\""},
    };
    for (const Case& c : vCases) EXPECT_EQ(WriteJson(c.str), c.strText);
}

TEST(JsonWriter, IndentedLayout) {
    // The list holds a number, a filled object and both empty containers, so the closing brackets
    // are checked at the second level as well as the first.
    const CJsonValue value = CJsonObject{
        {"version", 70000},
        {"balance", 50.0},
        {"list", CJsonArray{1, CJsonObject{{"k", "v"}}, CJsonArray(), CJsonObject()}},
        {"empty", CJsonObject()},
        {"none", CJsonValue()},
    };
    const std::string strExpected =
        "{\n"
        "    \"version\" : 70000,\n"
        "    \"balance\" : 50.00000000,\n"
        "    \"list\" : [\n"
        "        1,\n"
        "        {\n"
        "            \"k\" : \"v\"\n"
        "        },\n"
        "        [\n"
        "        ],\n"
        "        {\n"
        "        }\n"
        "    ],\n"
        "    \"empty\" : {\n"
        "    },\n"
        "    \"none\" : null\n"
        "}";
    EXPECT_EQ(WriteJson(value, true), strExpected);
    // An empty container still gets its line feed, and the closing bracket returns to the
    // enclosing level, here without blanks.
    EXPECT_EQ(WriteJson(CJsonObject(), true), "{\n}");
    EXPECT_EQ(WriteJson(CJsonArray(), true), "[\n]");
    // A value without brackets looks the same in both layouts, and the tab inside the string is
    // still escaped.
    EXPECT_EQ(WriteJson("a\tb", true), "\"a\\tb\"");
}

TEST(JsonReader, ValuesAndWhatFollowsThem) {
    struct Case {
        std::string strText;
        CJsonValue value;
    };
    const Case vCases[] = {
        {"6abc", 6},
        {"  \t\r\n 7", 7},
        {"null", CJsonValue()},
        {"true false", true},
        {"falsey", false},
        {"-0", 0},
        {"012", 0},
        {"1.", 1},
        {"1e", 1},
        {"1.5e2x", 150.0},
        {"-2.5E-1", -0.25},
        {"3.0", 3.0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "a\"b\\c/d\b\f\n\r\t"},
        {"\"\\u0041\\u00e9\\u00FF\\u0000\"", std::string("A\xe9\xff\0", 4)},
        {"\"\\u0100\\u20AC\"", "\xc4\x80\xe2\x82\xac"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"raw \xc3\xa9\xff\"", "raw \xc3\xa9\xff"},
        {"[ 1 , [ ] , { } ]", CJsonArray{1, CJsonArray(), CJsonObject()}},
        {"{\"a\":1,\"a\":2}", CJsonObject{{"a", 1}, {"a", 2}}},
        {"{ \"m\" : \"getinfo\" , \"p\" : [ ] }trailing", CJsonObject{{"m", "getinfo"}, {"p", CJsonArray()}}},
    };
    for (const Case& c : vCases) {
        CJsonValue value;
        // ASSERT_TRUE ends the test on a failed read, because the value is unspecified then and
        // comparing it would mean nothing.
        ASSERT_TRUE(ReadJson(c.strText, value)) << c.strText;
        EXPECT_EQ(value, c.value) << c.strText << " read as " << WriteJson(value);
    }
    // Integers keep their kind: a real 3.0 is no integer, and a value above the signed range is
    // unsigned.
    EXPECT_EQ(Read("3.0").Type(), JSON_REAL);
    EXPECT_EQ(Read("3").Type(), JSON_INT);
    // 9223372036854775808 is one above the signed maximum and so the first value stored as
    // unsigned; the next line checks the last signed one.
    EXPECT_TRUE(Read("9223372036854775808").IsUnsigned());
    EXPECT_FALSE(Read("9223372036854775807").IsUnsigned());
    // The first of two equal names is the one lookup finds.
    EXPECT_EQ(Read("{\"id\":1,\"id\":2}").GetObj()["id"].GetInt(), 1);
}

TEST(JsonReader, RefusedTexts) {
    // The text with a raw zero byte passes its length, 9 with both quotes, or it would be cut
    // there and merely test an unterminated string. 18446744073709551616 and -9223372036854775809
    // each lie one step outside the integer range.
    const std::string vTexts[] = {
        "",
        "   ",
        "abc",
        "-",
        "-a",
        "+1",
        ".5",
        "tru",
        "nul",
        "\"unterminated",
        "\"bad escape \\x\"",
        "\"short \\u12\"",
        "\"not hex \\u12G4\"",
        "\"lone high \\ud83d\"",
        "\"high then other \\ud83d\\u0041\"",
        "\"lone low \\ude00\"",
        "\"raw\ncontrol\"",
        std::string("\"raw\0nul\"", 9),
        "[1,]",
        "[1 2]",
        "[",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "{\"a\":}",
        "18446744073709551616",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1e400",
    };
    for (const std::string& str : vTexts) {
        CJsonValue value;
        EXPECT_FALSE(ReadJson(str, value)) << str;
    }
}

TEST(JsonReader, NestingLimit) {
    // Nested(3) is "[[[]]]", so the argument equals the depth of the innermost array.
    const auto Nested = [](int nDepth) { return std::string(nDepth, '[') + std::string(nDepth, ']'); };
    CJsonValue value;
    EXPECT_TRUE(ReadJson(Nested(nJsonMaxDepth), value));
    EXPECT_FALSE(ReadJson(Nested(nJsonMaxDepth + 1), value));
    std::string strObjects;
    // The loop includes its upper bound and opens 513 objects, one more than the limit.
    for (int i = 0; i <= nJsonMaxDepth; i++) strObjects += "{\"a\":";
    strObjects += "1" + std::string(nJsonMaxDepth + 1, '}');
    EXPECT_FALSE(ReadJson(strObjects, value));
    // Dropping the five characters of one {"a": in front and one '}' at the end leaves 512
    // objects. Objects thus have the same limit as arrays.
    EXPECT_TRUE(ReadJson(strObjects.substr(5, strObjects.size() - 6), value));
}

TEST(JsonReader, WriterEscapesRoundTripByteForByte) {
    std::string strAll;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int c = 0; c < 256; c++) strAll += static_cast<char>(c);
    // The 256 bytes serve as a member name as well as a string, so escaping is checked in both
    // places.
    const CJsonValue value = CJsonObject{{strAll, CJsonArray{strAll, "\xc3\xa9"}}};
    const std::string strText = WriteJson(value);
    // Where char is signed, a byte from 0x80 is negative and fails the lower bound; where it is
    // unsigned, it fails the upper one.
    for (char c : strText) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "byte " << int(static_cast<unsigned char>(c));
    // The pair c3 a9 is written as two escapes and must come back as two bytes, not as one joined
    // character.
    EXPECT_EQ(Read(strText), value);
    EXPECT_EQ(Read(WriteJson(value, true)), value);
}

TEST(JsonValue, TypedAccessTexts) {
    struct Case {
        CJsonValue value;
        JsonType type;
    };
    const Case vCases[] = {
        {CJsonObject(), JSON_OBJ}, {CJsonArray(), JSON_ARRAY}, {"s", JSON_STR}, {true, JSON_BOOL},
        {5, JSON_INT},             {5.5, JSON_REAL},           {CJsonValue(), JSON_NULL},
    };
    for (const Case& c : vCases) {
        EXPECT_EQ(c.value.Type(), c.type);
        // The message names the held type first and the wanted type last; the checks below add the
        // latter.
        const std::string strHeld = std::string("value is type ") + JsonTypeName(c.type) + ", expected ";
        const auto Text = [](const std::function<void()>& f) { return testutil::ThrownText<std::runtime_error>(f); };
        // Each accessor is tried on the types it must refuse, so the branches skip those it
        // accepts.
        if (c.type != JSON_OBJ) {
            EXPECT_EQ(Text([&] { c.value.GetObj(); }), strHeld + "obj");
        }
        if (c.type != JSON_ARRAY) {
            EXPECT_EQ(Text([&] { c.value.GetArray(); }), strHeld + "array");
        }
        if (c.type != JSON_STR) {
            EXPECT_EQ(Text([&] { c.value.GetStr(); }), strHeld + "str");
        }
        if (c.type != JSON_BOOL) {
            EXPECT_EQ(Text([&] { c.value.GetBool(); }), strHeld + "bool");
        }
        if (c.type != JSON_INT) {
            // GetInt and GetInt64 differ in range but report the same wanted type.
            EXPECT_EQ(Text([&] { c.value.GetInt(); }), strHeld + "int");
            EXPECT_EQ(Text([&] { c.value.GetInt64(); }), strHeld + "int");
        }
        // Integers are left out as well, since GetReal converts them, as the check of 7 after the
        // loop shows.
        if (c.type != JSON_INT && c.type != JSON_REAL) {
            EXPECT_EQ(Text([&] { c.value.GetReal(); }), strHeld + "real");
        }
    }
    EXPECT_EQ(CJsonValue(7).GetReal(), 7.0);
    EXPECT_EQ(CJsonValue(std::numeric_limits<uint64_t>::max()).GetUInt64(), std::numeric_limits<uint64_t>::max());
    // A held integer outside the range asked for throws rather than wraps: the unsigned maximum as
    // int64_t, 2147483648 as int, and -1 as unsigned.
    EXPECT_THROW(CJsonValue(std::numeric_limits<uint64_t>::max()).GetInt64(), std::runtime_error);
    EXPECT_THROW(CJsonValue(int64_t(1) << 31).GetInt(), std::runtime_error);
    EXPECT_THROW(CJsonValue(-1).GetUInt64(), std::runtime_error);
    EXPECT_EQ(CJsonValue(-5).GetInt(), -5);
}

TEST(JsonValue, EqualityComparesIntegersByValue) {
    EXPECT_EQ(CJsonValue(5), CJsonValue(uint64_t(5)));
    // -1 and the unsigned maximum have the same 64 bits, so a comparison of the raw bits would
    // wrongly call them equal.
    EXPECT_NE(CJsonValue(-1), CJsonValue(std::numeric_limits<uint64_t>::max()));
    // An integer and a real differ even when the number is the same.
    EXPECT_NE(CJsonValue(5), CJsonValue(5.0));
    // A repeated member counts, so objects with one and two equal members are not equal.
    EXPECT_NE(CJsonValue(CJsonObject{{"a", 1}}), CJsonValue(CJsonObject{{"a", 1}, {"a", 1}}));
}

}  // namespace
