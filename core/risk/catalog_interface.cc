/*
 * Reports the catalogue as unavailable by handing out a null pointer.
 */
#include "core/risk/catalog_interface.h"

namespace velk::risk {

const CatalogLookup* catalog_unavailable() { return nullptr; }

}  // namespace velk::risk
