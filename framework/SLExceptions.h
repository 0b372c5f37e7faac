// Exceptions raised by the components (ESLException) and by the pin framework (EOWException).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class ESLException : public std::runtime_error {
 public:
  explicit ESLException(const std::string& message, std::string cause = {})
      : std::runtime_error(message), FCause(std::move(cause)) {}
  // Why, in plain words, where it is known (one of the causes below); empty otherwise. The
  // error box shows it as a line under the message.
  const std::string& Cause() const { return FCause; }

 private:
  std::string FCause;
};

// The plain causes of failures.
inline constexpr const char* SCauseEmptyFile = "The file is empty.";
inline constexpr const char* SCauseNotAudio = "The file is not an audio file.";
inline constexpr const char* SCausePermission = "Permission denied.";
inline constexpr const char* SCauseNotRegularFile = "The file is not a regular file.";
inline constexpr const char* SCauseNoSoundDevice = "No sound device could be opened.";

class EOWException : public std::runtime_error {
 public:
  explicit EOWException(const std::string& message) : std::runtime_error(message) {}
};
