// The two texts the catalogue is built from, generated into the library at build time.

#include <cstddef>
#include <string_view>

#include "core/catalog/catalog.h"

namespace velk::catalog {
namespace embedded {
extern const unsigned char catalog_document[];
extern const std::size_t catalog_document_size;
extern const unsigned char public_suffix_list[];
extern const std::size_t public_suffix_list_size;
}  // namespace embedded

std::string_view catalog_embedded_document() {
  return std::string_view(reinterpret_cast<const char*>(embedded::catalog_document),
                          embedded::catalog_document_size);
}

std::string_view catalog_embedded_suffix_list() {
  return std::string_view(reinterpret_cast<const char*>(embedded::public_suffix_list),
                          embedded::public_suffix_list_size);
}

}  // namespace velk::catalog
