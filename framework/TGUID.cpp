/*
 * Converts a GUID between its value and its braced text; writing gives upper-case hex while
 * reading takes either case.
 */
#include "framework/TGUID.h"

#include <cstdio>

std::string TGUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3, Data4[0],
                Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return buf;
}

std::optional<TGUID> TGUID::FromString(const std::string& text) {
  // sscanf's count cannot show a missing closing brace, which comes after the last conversion, so
  // the ends are tested here.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  unsigned d1, d2, d3, b[8];
  int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                      &b[3], &b[4], &b[5], &b[6], &b[7]);
  // With fewer than 11 conversions some of the variables above were never set, so nothing may be
  // read from them.
  if (n != 11) return std::nullopt;
  TGUID g;
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
  return g;
}

#if defined(_WIN32)
TGUID TGUID::FromSystem(const GUID& g) {
  TGUID r;
  r.Data1 = g.Data1;
  r.Data2 = g.Data2;
  r.Data3 = g.Data3;
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.Data4[i];
  return r;
}
#endif
