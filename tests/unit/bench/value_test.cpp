// Host values against the field's type: the range rules decide what a scenario may write.
#include <gtest/gtest.h>

#include "sim/bench/shown.h"
#include "sim/bench/value.h"

using namespace morvane::bench;

namespace {

// Tests how text, numbers and raw bits are converted into each other for a given type. The types
// are built by hand from a kind, a width and typedef names, so no object file has to be loaded.
// Parsing is checked at the edges of each range, then the error texts, then encoding and decoding
// through raw bits, and finally printing.
Type scalar(Type::Kind k, uint64_t size, std::vector<std::string> typedefs = {})
{
    Type t;
    t.kind = k;
    t.size = size;
    t.typedefs = std::move(typedefs);
    return t;
}

// An enum whose enumerators cover just 0 and 1 of its byte, which lets the tests tell named values
// from values that merely fit.
Type motor_dir()
{
    Type t = scalar(Type::Kind::Enum, 1, {"MOTOR_DIR"});
    t.enumerators = {{"MOTOR_DIR_FORWARD", 0}, {"MOTOR_DIR_REVERSE", 1}};
    return t;
}

TEST(Value, RangeChecksFollowTheTypeWidth)
{
    const Type u16 = scalar(Type::Kind::Unsigned, 2);
    const Type i16 = scalar(Type::Kind::Signed, 2);
    const Type u32 = scalar(Type::Kind::Unsigned, 4);
    const Type b = scalar(Type::Kind::Bool, 1);
    const Type iq20 = scalar(Type::Kind::Signed, 4, {"_iq20"});
    const Type dir = motor_dir();
    struct Case {
        const Type* t;
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {&u16, "65535", true, 65535},
        {&u16, "65536", false, 0},
        {&u16, "-1", false, 0},
        {&u16, "1.5", false, 0},
        {&u16, "0x14", true, 20},
        {&u16, "abc", false, 0},
        {&u16, "inf", false, 0},
        {&i16, "-32768", true, -32768},
        {&i16, "32768", false, 0},
        {&u32, "4294967295", true, 4294967295.0},
        {&u32, "4294967296", false, 0},
        {&b, "true", true, 1},
        {&b, "false", true, 0},
        {&b, "2", true, 2},
        {&b, "255", true, 255},
        {&b, "256", false, 0},
        {&dir, "MOTOR_DIR_REVERSE", true, 1},
        // The firmware passes invalid enum values on, so anything the byte holds is allowed.
        {&dir, "7", true, 7},
        {&dir, "255", true, 255},
        {&dir, "256", false, 0},
        {&dir, "REVERSE", false, 0},
        {&iq20, "2047.5", true, 2047.5},
        {&iq20, "2048", false, 0},
        {&iq20, "-2048", true, -2048},
    };
    for (const auto& c : cases) {
        std::string err;
        auto v = parse_value(*c.t, c.text, true, err);
        EXPECT_EQ(v.has_value(), c.ok) << c.t->describe() << " " << c.text << ": " << err;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
        if (!c.ok) {
            EXPECT_FALSE(err.empty());
        }
    }
}

TEST(Value, ErrorsNameTheRangeAndTheEnumerators)
{
    std::string err;
    EXPECT_FALSE(parse_value(scalar(Type::Kind::Unsigned, 2), "70000", true, err));
    EXPECT_NE(err.find("uint16's range 0..65535"), std::string::npos) << err;
    EXPECT_FALSE(parse_value(motor_dir(), "sideways", true, err));
    EXPECT_NE(err.find("MOTOR_DIR_FORWARD, MOTOR_DIR_REVERSE"), std::string::npos) << err;
    // The largest _iq20 is one step under 2048: the message must not claim 2048 itself.
    EXPECT_FALSE(parse_value(scalar(Type::Kind::Signed, 4, {"_iq20"}), "2048", true, err));
    // The top raw value is 2^31 - 1, and dividing it by 2^20 gives 2048 - 2^-20, about
    // 2047.99999905.
    EXPECT_NE(err.find("range -2048..2047.99999905 (2048 - 2^-20)"), std::string::npos) << err;
}

TEST(Value, EncodeDecodeRoundTripsThroughTheRawBits)
{
    const Type iq20 = scalar(Type::Kind::Signed, 4, {"_iq20"});
    // -3 times 2^20 is -3145728, which is 0xFFD00000 in 32-bit two's complement.
    EXPECT_EQ(encode(iq20, -3.0), 0xFFD00000u);
    EXPECT_DOUBLE_EQ(decode(iq20, 0xFFD00000u), -3.0);
    // 0x00180000 is 1572864, and divided by 1048576 that is 1.5.
    EXPECT_DOUBLE_EQ(decode(iq20, 0x00180000u), 1.5);

    const Type i16 = scalar(Type::Kind::Signed, 2);
    // The result is cut to the type's two bytes; sign bits above them would spoil the comparison
    // with 0xFFFE.
    EXPECT_EQ(encode(i16, -2), 0xFFFEu);
    EXPECT_DOUBLE_EQ(decode(i16, 0xFFFEu), -2);
    // Bits above the width are not part of the value.
    EXPECT_DOUBLE_EQ(decode(scalar(Type::Kind::Unsigned, 1), 0x1FFu), 255);

    const Type f = scalar(Type::Kind::Float, 4);
    // Floats travel as their IEEE 754 single-precision bit pattern, not as a converted integer.
    EXPECT_EQ(encode(f, 1.0), 0x3F800000u);
    EXPECT_FLOAT_EQ(static_cast<float>(decode(f, encode(f, -12.25))), -12.25f);

    Type sgn_enum = scalar(Type::Kind::Enum, 2);
    // With this flag set, 0xFFFD is sign-extended to -3; read as unsigned it would be 65533.
    sgn_enum.enum_signed = true;
    EXPECT_DOUBLE_EQ(decode(sgn_enum, 0xFFFDu), -3);
}

TEST(Value, PrintsEnumeratorNamesAndFixedPointAsReals)
{
    EXPECT_EQ(format_value(motor_dir(), 1), "MOTOR_DIR_REVERSE");
    // No enumerator has the value 9, so the number itself is printed.
    EXPECT_EQ(format_value(motor_dir(), 9), "9");
    // Fixed-point values print with four decimals, while plain integers print with none.
    EXPECT_EQ(format_value(scalar(Type::Kind::Signed, 4, {"_iq20"}), -1.25), "-1.2500");
    EXPECT_EQ(format_value(scalar(Type::Kind::Unsigned, 2), 20000), "20000");
}

// Numbers are read whole: a NUL byte inside the text is no end of it.
TEST(Value, NumbersAreReadToTheEndOfTheText)
{
    EXPECT_EQ(parse_number("5"), 5.0);
    EXPECT_FALSE(
        parse_number(std::string("5\0"
                                 "9",
                                 3)));
    EXPECT_FALSE(parse_number(std::string("0x10\0", 5)));
}

// Text in messages: what is printable stays, every other byte is shown as \xNN, and a token is
// cut after kShownTokenChars shown characters without splitting a character or an escape.
TEST(ShownText, EscapesWhatIsNotPrintableAndCutsLongTokens)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"guiVar.pulseWidth", "guiVar.pulseWidth"},
        {"\xC2\xB1"
         "5 \xC2\xB5s",
         "\xC2\xB1"
         "5 \xC2\xB5s"},                        // UTF-8 signs of the scenarios stay
        {"\x1b[31mred\t", "\\x1b[31mred\\x09"}, // C0 controls
        {"a\x7f"
         "b",
         "a\\x7f"
         "b"}, // DEL
        {"\xC2\x9B"
         "2J",
         "\\xc2\\x9b2J"}, // C1 CSI, as UTF-8
        {"\xE2\x80\xAE"
         "txt",
         "\\xe2\\x80\\xae"
         "txt"},                             // right-to-left override
        {"\xff\xC0\xAF", "\\xff\\xc0\\xaf"}, // not UTF-8, overlong
        {std::string("\0", 1), "\\x00"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_text(c.in), c.out) << c.out;

    EXPECT_EQ(shown_token(std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(shown_token(std::string(61, 'x')), std::string(60, 'x') + "\xE2\x80\xA6");
    // An escape is four shown characters and is never split: 58 + "\x1b" is past 60.
    EXPECT_EQ(shown_token(std::string(58, 'x') + "\x1b" + "yz"), std::string(58, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(shown_token(std::string(100, '\0')).size(), 15 * 4 + 3u);
    EXPECT_EQ(shown_message("unknown option '" + std::string(5000, 'o') + "' given"),
              "unknown option '" + std::string(59, 'o') + "\xE2\x80\xA6 given");
}

} // namespace
