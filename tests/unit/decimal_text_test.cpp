/*
 * Holds worker::parse_decimal to a table of texts with known results, then to std::from_chars on
 * 200000 random texts. Each table row passes through the parameterized fixture, which compares the
 * status first and the value only when the status is ok. The random comparison is compiled only
 * with libstdc++ and its floating-point from_chars; elsewhere the table stands alone.
 */
#include "worker/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <version>

namespace {

using Status = worker::DecimalValue::Status;

struct DecimalCase {
  const char* text;
  Status status;
  // Rows with another status put 0 here, and it is not compared.
  double value;  // when ok
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Decimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, Reads) {
  const worker::DecimalValue got = worker::parse_decimal(GetParam().text);
  ASSERT_EQ(got.status, GetParam().status);
  if (got.status == Status::ok) {
    // Exact equality on purpose: the reader must give the nearest double, not one close to it.
    EXPECT_EQ(got.value, GetParam().value);
  }
}

// The limits are rounding limits. 2.4703282292062327e-324 lies just under half the smallest
// subnormal and rounds to 0, while a final 8 lifts it over the half. A zero written as such, even
// "0e999999", is ok.
INSTANTIATE_TEST_SUITE_P(
    Table, Decimal,
    testing::Values(
        DecimalCase{"0", Status::ok, 0}, DecimalCase{"12", Status::ok, 12}, DecimalCase{"1.5", Status::ok, 1.5},
        DecimalCase{".5", Status::ok, 0.5}, DecimalCase{"4.", Status::ok, 4}, DecimalCase{"1e3", Status::ok, 1000},
        DecimalCase{"1E+3", Status::ok, 1000}, DecimalCase{"25e-1", Status::ok, 2.5},
        DecimalCase{"0.1", Status::ok, 0.1}, DecimalCase{"0e999999", Status::ok, 0},
        DecimalCase{"1.7976931348623157e308", Status::ok, 1.7976931348623157e308},
        // Subnormal values are values; only what reads as 0 or infinity is out of range.
        DecimalCase{"4e-324", Status::ok, 4.9406564584124654e-324}, DecimalCase{"1e-310", Status::ok, 1e-310},
        DecimalCase{"2.4703282292062328e-324", Status::ok, 4.9406564584124654e-324},
        DecimalCase{"2.4703282292062327e-324", Status::out_of_range, 0}, DecimalCase{"1e-400", Status::out_of_range, 0},
        DecimalCase{"1.7976931348623159e308", Status::out_of_range, 0}, DecimalCase{"1e309", Status::out_of_range, 0},
        // Not plain decimal text.
        DecimalCase{"", Status::not_decimal, 0}, DecimalCase{".", Status::not_decimal, 0},
        DecimalCase{"+1", Status::not_decimal, 0}, DecimalCase{"-1", Status::not_decimal, 0},
        DecimalCase{" 1", Status::not_decimal, 0}, DecimalCase{"1 ", Status::not_decimal, 0},
        DecimalCase{"1e", Status::not_decimal, 0}, DecimalCase{"1e+", Status::not_decimal, 0},
        DecimalCase{"e5", Status::not_decimal, 0}, DecimalCase{".e5", Status::not_decimal, 0},
        DecimalCase{"1.2.3", Status::not_decimal, 0}, DecimalCase{"1,5", Status::not_decimal, 0},
        DecimalCase{"0x10", Status::not_decimal, 0}, DecimalCase{"inf", Status::not_decimal, 0},
        DecimalCase{"nan", Status::not_decimal, 0}, DecimalCase{"1e5x", Status::not_decimal, 0},
        DecimalCase{"1d5", Status::not_decimal, 0}));

// Where the C++ library reads doubles itself (libstdc++), the two readers
// must agree on every text: acceptance, range failures and the value's bits.
#if defined(__cpp_lib_to_chars) && defined(__GLIBCXX__)
TEST(Decimal, AgreesWithTheLibraryReader) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  const std::string alphabet = "0123456789.eE+-";
  auto library = [](const std::string& s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // from_chars stops at the first character it cannot use, as after "1.2" in "1.2.3", so a
    // partial read must count as not decimal. This comes before the range check because a text
    // with trailing characters is not decimal even if its number is out of range.
    if (ec == std::errc::invalid_argument || end != s.data() + s.size()) return worker::DecimalValue{};
    if (ec == std::errc::result_out_of_range) return worker::DecimalValue{Status::out_of_range, 0};
    return worker::DecimalValue{Status::ok, v};
  };
  for (int n = 0; n < 200000; ++n) {
    std::string s;
    const int length = 1 + static_cast<int>(random() % 24);
    // The first character comes from the digits and the point only: from_chars would accept a
    // leading minus, which parse_decimal refuses.
    for (int i = 0; i < length; ++i) s += alphabet[random() % (i == 0 ? 11 : alphabet.size())];
    // Every third text gets an exponent from -400 to 399, which reaches past both ends of the
    // double range.
    if (n % 3 == 0) s += "e" + std::to_string(static_cast<int>(random() % 800) - 400);
    const worker::DecimalValue ours = worker::parse_decimal(s);
    const worker::DecimalValue theirs = library(s);
    ASSERT_EQ(ours.status, theirs.status) << s;
    if (ours.status == Status::ok) {
      ASSERT_EQ(ours.value, theirs.value) << s;
      // 0.0 == -0.0 holds, so the sign needs its own check.
      ASSERT_EQ(std::signbit(ours.value), std::signbit(theirs.value)) << s;
    }
  }
}
#endif

}  // namespace
