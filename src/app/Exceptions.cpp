/*
 * Reads errno during construction, so throw before any other call can overwrite it.
 */
#include "app/Exceptions.h"

#include <cerrno>
#include <cstring>

SystemException::SystemException(const std::string& text)
    : Exception(text + ": " + std::strerror(errno)) {}
