/*
 * Checks the money and number helpers from outside: taka formatting with digit groups and two
 * decimals, rounding of the held binary value with ties to even, integer-versus-real arithmetic on
 * stored values, text forms that keep integers and reals apart, the amount parsers, and the
 * lenient readers used for stored figures. Every helper that has an overload taking a NumberText
 * is called both ways, and both must give the same text. That shows the reused buffer changes
 * nothing in the result.
 */
#include "app/utils/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "app/errors.h"

using app::utils::Value;
namespace u = app::utils;

namespace {

// NaN and infinity are passed straight to format_bdt, which must print them rather than fail.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct BdtCase {
    double amount;
    const char* shown;
};

// Lets gtest print the amount when a parameterised case fails, instead of a raw byte dump of the
// struct.
void PrintTo(const BdtCase& c, std::ostream* os) { *os << c.amount; }

class FormatBdt : public ::testing::TestWithParam<BdtCase> {};

TEST_P(FormatBdt, ShowsTakaWithGroupsAndTwoDecimals) {
    EXPECT_EQ(u::format_bdt(GetParam().amount), std::string("\u09F3") + GetParam().shown);
}

// Rounding works on the stored double: 0.125 and 0.375 are exact ties and go to the even digit,
// while 2.675 and 1.005 are held slightly below the half and round down. 999.995 is held just
// above and rounds up, carrying into a new group. Negative zero keeps its sign, so -0.004 shows as
// "-0.00".
INSTANTIATE_TEST_SUITE_P(Amounts, FormatBdt,
                         ::testing::Values(BdtCase{0, "0.00"}, BdtCase{1234.5, "1,234.50"},
                                           BdtCase{-1234.5, "-1,234.50"}, BdtCase{1234567.89, "1,234,567.89"},
                                           BdtCase{-123.45, "-123.45"},       // no separator after the sign
                                           BdtCase{-123456, "-123,456.00"},   // nor in front of a full group
                                           BdtCase{0.125, "0.12"},    // exact tie: even digit
                                           BdtCase{0.375, "0.38"},    // exact tie: even digit
                                           BdtCase{2.675, "2.67"},    // held just below the half
                                           BdtCase{1.005, "1.00"},    // held just below the half
                                           BdtCase{999.995, "1,000.00"}, BdtCase{-0.004, "-0.00"},
                                           BdtCase{-0.0, "-0.00"}, BdtCase{100, "100.00"},
                                           BdtCase{1e16, "10,000,000,000,000,000.00"}, BdtCase{kNan, "nan"},
                                           BdtCase{kInf, "inf"}, BdtCase{-kInf, "-inf"}));

// An integer Value and a real Value must format the same way. A text Value or an empty Value must
// throw TypeError and not be read.
TEST(FormatBdtValue, IntegersAndRealsAlikeButTextIsATypeError) {
    EXPECT_EQ(u::format_bdt(Value(10)), "\u09F310.00");
    EXPECT_EQ(u::format_bdt(Value(-5)), "\u09F3-5.00");
    EXPECT_EQ(u::format_bdt(Value(1234.5)), "\u09F31,234.50");
    EXPECT_THROW(u::format_bdt(Value("12")), app::TypeError);
    EXPECT_THROW(u::format_bdt(Value()), app::TypeError);
}

TEST(Round2, RoundsTheHeldValueTiesToEven) {
    struct {
        double in, out;
    } cases[] = {{2.675, 2.67}, {1.125, 1.12}, {0.125, 0.12}, {0.015, 0.01}, {0.025, 0.03},
                 {100.0 - 99.996, 0.0}, {100.0 - 99.99, 0.01}, {-1.125, -1.12}, {150.25, 150.25}};
    // 0.015 is held just below and gives 0.01, but 0.025 is held just above and gives 0.03. 100.0
    // - 99.996 comes to about 0.004 and rounds to 0.0.
    for (const auto& c : cases) EXPECT_EQ(u::round2(c.in), c.out) << c.in;
    EXPECT_EQ(u::fixed2(1234.5), "1234.50");
    EXPECT_EQ(u::fixed2(2.675), "2.67");
    EXPECT_EQ(u::grouped2(-1234567.891), "-1,234,567.89");
    // Whole amounts, around the largest double that is an exact integer (2^53) too.
    EXPECT_EQ(u::fixed2(-0.0), "-0.00");
    EXPECT_EQ(u::fixed2(-40.0), "-40.00");
    EXPECT_EQ(u::fixed2(9007199254740991.0), "9007199254740991.00");
    EXPECT_EQ(u::fixed2(9007199254740994.0), "9007199254740994.00");
    // 1e300 prints as 301 integer digits plus the point and two decimals, which is 304 characters,
    // so fixed2 must never fall back to exponent form.
    EXPECT_EQ(u::fixed2(1e300).size(), 304u);
    // The text kept in place reads the same as the copy.
    u::NumberText text;
    EXPECT_EQ(u::fixed2(0.125, text), "0.12");
    EXPECT_EQ(u::format_bdt(-1234.5, text), "\u09F3-1,234.50");
}

// Adding max and 1 overflows 64 bits, so the result must come back as the real sum. max times 1
// still fits and stays an integer.
TEST(StoredNumberArithmetic, IntegersStayIntegersUntilARealOrAnOverflowComesIn) {
    constexpr long long max = std::numeric_limits<long long>::max();
    struct {
        Value a, b, sum, product;
    } cases[] = {
        {2, 55, 57, 110},
        {2, 55.0, 57.0, 110.0},
        {0.5, 0.5, 1.0, 0.25},
        {-1, 1, 0, -1},
        {max, 1, static_cast<double>(max) + 1.0, max},  // a sum beyond 64 bits: the real result
        {max, 2, static_cast<double>(max) + 2.0, 2.0 * static_cast<double>(max)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::add_numbers(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(u::multiply_numbers(c.a, c.b), c.product) << c.a << " x " << c.b;
    }
    EXPECT_THROW(u::add_numbers(1, "1"), app::TypeError);
    EXPECT_THROW(u::multiply_numbers(Value(), 2), app::TypeError);

    EXPECT_EQ(u::round2(Value(110)), Value(110));  // an integer has no decimals to lose
    EXPECT_EQ(u::round2(Value(2.675)), Value(2.67));
    EXPECT_EQ(u::round2(Value(3.0)), Value(3.0));
    EXPECT_THROW(u::round2(Value("2.675")), app::TypeError);
}

// Reals always show a point or an exponent, so 3.0 reads "3.0" and 3 reads "3". The exponent form
// starts at 1e16 and below 1e-4. Between those bounds the shortest digits that read back to the
// same double are shown, for example 0.3333333333333333.
TEST(NumberText, KeepsIntegerAndRealApart) {
    struct {
        Value v;
        const char* text;
    } cases[] = {
        {Value(3), "3"},         {Value(3.0), "3.0"},       {Value(-2), "-2"},          {Value(2.5), "2.5"},
        {Value(0.1), "0.1"},     {Value(1e15), "1000000000000000.0"},                   {Value(1e16), "1e+16"},
        {Value(1.5e17), "1.5e+17"}, {Value(0.0001), "0.0001"}, {Value(0.00001), "1e-05"}, {Value(-0.0), "-0.0"},
        {Value(123456.789), "123456.789"}, {Value(1.0 / 3), "0.3333333333333333"},
        {Value(-5.0), "-5.0"},   {Value(9999999999999998.0), "9999999999999998.0"},
        {Value(9007199254740994.0), "9007199254740994.0"}, {Value(-1e16), "-1e+16"},
    };
    u::NumberText text;
    for (const auto& c : cases) {
        EXPECT_EQ(u::number_text(c.v), c.text);
        // The same shared buffer is written again for every case, so no text may be left over from
        // the case before.
        EXPECT_EQ(u::number_text(c.v, text), c.text);
    }
    EXPECT_THROW(u::number_text(Value("3")), app::TypeError);
}

struct AmountCase {
    const char* text;
    bool readable;
    double value;
};

// Quotes the text in failure output so that whitespace-only inputs stay visible.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseAmount : public ::testing::TestWithParam<AmountCase> {};

TEST_P(ParseAmount, AcceptsOnlyPlainDecimalNumbers) {
    auto got = u::parse_amount(GetParam().text);
    ASSERT_EQ(got.has_value(), GetParam().readable) << '"' << GetParam().text << '"';
    if (got) {
        EXPECT_EQ(*got, GetParam().value);
    }
}

// parse_amount trims Unicode spaces as well as ASCII ones. It takes single underscores between
// digits, in the exponent too. It refuses grouping commas, the currency sign, hex, inf and nan. An
// overflow such as 1e400 is refused, while an underflow such as 1e-400 reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseAmount,
    ::testing::Values(AmountCase{"7", true, 7}, AmountCase{"  7 ", true, 7}, AmountCase{"\u00A07\u2003", true, 7}, AmountCase{"\t150.25\n", true, 150.25},
                      AmountCase{"-5", true, -5}, AmountCase{"+5", true, 5}, AmountCase{".5", true, 0.5},
                      AmountCase{"5.", true, 5}, AmountCase{"1e3", true, 1000}, AmountCase{"1E-2", true, 0.01},
                      AmountCase{"1_000", true, 1000}, AmountCase{"1_000.5_5", true, 1000.55},
                      AmountCase{"1e1_0", true, 1e10}, AmountCase{"00", true, 0}, AmountCase{"1e-400", true, 0},
                      AmountCase{"", false, 0}, AmountCase{"   ", false, 0}, AmountCase{"abc", false, 0},
                      AmountCase{"1,000", false, 0}, AmountCase{"\u09F3100", false, 0}, AmountCase{"1 000", false, 0},
                      AmountCase{"1__000", false, 0}, AmountCase{"_1", false, 0}, AmountCase{"1_", false, 0},
                      AmountCase{".", false, 0}, AmountCase{"-", false, 0}, AmountCase{"1e", false, 0},
                      AmountCase{"0x10", false, 0}, AmountCase{"inf", false, 0}, AmountCase{"nan", false, 0},
                      AmountCase{"infinity", false, 0}, AmountCase{"1e400", false, 0},
                      AmountCase{"--1", false, 0}, AmountCase{"1.2.3", false, 0}));

// The back office reads the cart's grammar without digit grouping.
TEST(ParseNumber, ReadsPlainDecimalsWithoutUnderscores) {
    // parse_number takes the same signs, points and exponents as parse_amount but refuses every
    // underscore. Overflow in either direction is refused.
    for (const AmountCase& c : {AmountCase{" 1e3 ", true, 1000}, AmountCase{"-5", true, -5}, AmountCase{".5", true, 0.5},
                                AmountCase{"5.", true, 5}, AmountCase{"10.0", true, 10}, AmountCase{"\t2.5\n", true, 2.5},
                                AmountCase{"1_000", false, 0}, AmountCase{"1e1_0", false, 0},
                                AmountCase{"1e999", false, 0}, AmountCase{"-1e999", false, 0},
                                AmountCase{"1,5", false, 0}, AmountCase{"", false, 0}, AmountCase{" ", false, 0},
                                AmountCase{"inf", false, 0}, AmountCase{"\u09F3100", false, 0}}) {
        auto got = u::parse_number(c.text);
        ASSERT_EQ(got.has_value(), c.readable) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(*got, c.value) << '"' << c.text << '"';
        }
    }
}

// Each stored figure must come back without throwing. Numbers and readable text give amounts.
// Other text is shown unchanged both as taka and as text, and an empty Value gives empty strings
// and no amount.
TEST(StoredValues, OddFiguresShowWhatTheyHoldAndNeverRaise) {
    struct Case {
        Value stored;
        std::optional<double> amount;
        const char* bdt;
        const char* text;
    };
    const Case cases[] = {
        {Value(1250.5), 1250.5, "\u09F31,250.50", "1250.5"},
        {Value(2.0), 2.0, "\u09F32.00", "2.0"},
        {Value(3), 3.0, "\u09F33.00", "3"},
        {Value(), std::nullopt, "", ""},
        {Value(" 30 "), 30.0, "\u09F330.00", " 30 "},  // a text that reads as an amount
        {Value("1,000"), std::nullopt, "1,000", "1,000"},
        {Value("abc"), std::nullopt, "abc", "abc"},
        {Value(""), std::nullopt, "", ""},
        {Value("inf"), std::nullopt, "inf", "inf"},
    };
    u::NumberText text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(u::stored_amount(c.stored), c.amount);
        EXPECT_EQ(u::format_stored_bdt(c.stored), c.bdt);
        EXPECT_EQ(u::stored_text(c.stored), c.text);
        EXPECT_EQ(u::format_stored_bdt(c.stored, text), c.bdt);
        EXPECT_EQ(u::stored_text(c.stored, text), c.text);
    }
}

// The text is trimmed before it is read, so " 7 " gives 7. A grouped "1,000" cannot be read and
// counts as zero, the same as empty text.
TEST(AmountOrZero, EmptyAndUnreadableCountAsZero) {
    EXPECT_EQ(u::amount_or_zero(""), 0.0);
    EXPECT_EQ(u::amount_or_zero("abc"), 0.0);
    EXPECT_EQ(u::amount_or_zero("1,000"), 0.0);
    EXPECT_EQ(u::amount_or_zero(" 7 "), 7.0);
}

}  // namespace
