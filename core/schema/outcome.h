#pragma once

#include "core/base/result.h"

namespace velk {

// A value or a typed error, for the codec's callers that need more than a code and a
// message from a failure (the decode error's kind and field path, a SchemaError's
// variant). The core's one result type with its failure type named.
template <class T, class E>
using Outcome = Result<T, E>;

}  // namespace velk
