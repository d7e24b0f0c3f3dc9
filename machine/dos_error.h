// DOS error codes, returned in AX with the carry flag set.
#pragma once
#include <cstdint>

namespace machine::dos_error {

constexpr std::uint16_t kInvalidFunction = 1;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kMemoryChainDestroyed = 7;
constexpr std::uint16_t kInsufficientMemory = 8;
constexpr std::uint16_t kInvalidMemoryBlock = 9;
constexpr std::uint16_t kInvalidAccessCode = 12;

}  // namespace machine::dos_error
