#pragma once

// Validity statuses of a code identity. The numbers are the ones the collectors compare
// against (they were chosen by the platform whose code-signing results our records mirror),
// so a status travels unchanged from here into the inspectors and resolvers above.

#include <cstdint>

namespace velk::platform::identity {

using CodeStatus = int32_t;

inline constexpr CodeStatus kCodeStatusValid = 0;
// The file is listed (by name in our manifest, or as a package file) but its bytes changed.
inline constexpr CodeStatus kCodeStatusSignatureFailed = -67061;
// Nothing vouches for the file at all.
inline constexpr CodeStatus kCodeStatusNotSigned = -67062;
// The code is valid but does not satisfy the requirement it was checked against.
inline constexpr CodeStatus kCodeStatusRequirementFailed = -67050;
// The file or process could not be found or read, so nothing can be said about it.
inline constexpr CodeStatus kCodeStatusNoSuchCode = -67065;
inline constexpr CodeStatus kCodeStatusStaticCodeNotFound = -67068;

}  // namespace velk::platform::identity
