/*
 * Byte-by-byte text helpers; the comparison lower-cases copies, so the caller's strings stay as
 * they were.
 */
#include "framework/SLText.h"

#include <cctype>

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimBlanks(const std::string& s) {
  // [b, e) is what remains; all-blank text ends with b == e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); }
