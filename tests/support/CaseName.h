// Names each row of a table of cases by its `name` member: in the test's name, and in
// what gtest prints for the row when a check fails.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace halvane::test {

// For INSTANTIATE_TEST_SUITE_P: CaseName<Row>.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
    return row.param.name;
}

// For a row type's PrintTo.
template <class Case>
void PrintCase(const Case& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace halvane::test
