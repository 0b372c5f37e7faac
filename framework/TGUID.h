// A 16-byte GUID value with its text form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  bool operator==(const TGUID&) const = default;
  bool IsNull() const { return *this == TGUID{}; }
  std::string ToString() const;
  static std::optional<TGUID> FromString(const std::string& text);
};
static_assert(sizeof(TGUID) == 16, "TGUID must be 16 bytes");
