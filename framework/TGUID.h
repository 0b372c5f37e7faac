// A 16-byte GUID value with its text form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <guiddef.h>
#endif

struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  bool operator==(const TGUID&) const = default;
  std::string ToString() const;
  static std::optional<TGUID> FromString(const std::string& text);

#if defined(_WIN32)
  // The system's GUID holds the same 16 bytes; the SDK's GUID constants are taken and
  // compared as they are (f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM).
  static TGUID FromSystem(const GUID& g);
  TGUID& operator=(const GUID& g) { return *this = FromSystem(g); }
  bool operator==(const GUID& g) const { return *this == FromSystem(g); }
#endif
};
static_assert(sizeof(TGUID) == 16, "TGUID must be 16 bytes");
