// Small text helpers for names and identifiers (ASCII letters only change case).
#pragma once

#include <string>

std::string LowerCase(std::string s);
// Without the white space at either end.
std::string TrimBlanks(const std::string& s);
bool SameTextIgnoringCase(const std::string& a, const std::string& b);
