// Exceptions raised by the components (ESLException) and by the pin framework (EOWException).
#pragma once

#include <stdexcept>
#include <string>

class ESLException : public std::runtime_error {
 public:
  explicit ESLException(const std::string& message) : std::runtime_error(message) {}
};

class EOWException : public std::runtime_error {
 public:
  explicit EOWException(const std::string& message) : std::runtime_error(message) {}
};
