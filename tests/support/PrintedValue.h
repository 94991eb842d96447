// Comparison of a computed value with a reference printed to a few digits: the
// value must round to the printed text, i.e. lie within half a unit of its last digit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace halvane::test {

inline double LastDigitUnit(const std::string& printed) {
    std::string mantissa = printed;
    int exponent = 0;
    const auto e = printed.find_first_of("eE");
    if (e != std::string::npos) {
        mantissa = printed.substr(0, e);
        exponent = std::atoi(printed.c_str() + e + 1);
    }
    const auto dot = mantissa.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
    return std::pow(10.0, exponent - decimals);
}

inline ::testing::AssertionResult MatchesPrinted(const char* actualExpr, const char* /*printedExpr*/,
                                                 double actual, const std::string& printed) {
    const double expected = std::strtod(printed.c_str(), nullptr);
    const double tolerance = 0.5 * LastDigitUnit(printed);
    if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actualExpr << " = " << std::to_string(actual) << " ("
                                         << actual << ") does not round to " << printed;
}

}  // namespace halvane::test

#define EXPECT_PRINTED(actual, printed) \
    EXPECT_PRED_FORMAT2(::halvane::test::MatchesPrinted, actual, printed)
