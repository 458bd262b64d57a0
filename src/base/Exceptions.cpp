/*
 * Builds system error messages and turns thrown exceptions into plain return values.
 */
#include "base/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <exception>

SystemException::SystemException(const std::string& text)
    : Exception(text + ": " + std::strerror(errno)) {}

// Exception does not derive from std::exception, hence two handlers; other thrown types pass
// through.
std::optional<std::string> failureOf(const std::function<void()>& work) {
  try {
    work();
    return std::nullopt;
  } catch (const Exception& e) {
    return e.message;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}
