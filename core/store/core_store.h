#pragma once

#include <string>

#include "core/base/result.h"

namespace velk::store {

// The store operations the engine calls. SqliteStore is the one implementation; the
// interface lets a test stand a failing store in its place. Operations join this interface
// as the engine comes to need them.
class CoreStore {
 public:
  virtual ~CoreStore() = default;

  // The installation identity: the stored 36-character lower-case version-4 UUID text.
  // Fails with "store.installation_identity" when it is missing or not in that exact form,
  // or with "store.sqlite" when the database cannot be read.
  virtual Result<std::string> installation_id() = 0;
};

}  // namespace velk::store
